import { describe, expect, it } from 'vitest';
import {
  guessTerminalSize,
  runningLocalCount,
  statusDotColor,
  statusNotification,
} from './sessions';
import type { SessionInfo, SessionKind } from '../api/types';

describe('session status', () => {
  it.each([
    ['Exited (code: 0)', { type: 'info', message: '세션 Exited (code: 0)' }],
    ['Reconnecting (1/5)', { type: 'warning', message: '연결이 끊어졌습니다. 재연결 중...' }],
    ['Error: 재연결 실패 (1/5): x', { type: 'error', message: 'Error: 재연결 실패 (1/5): x' }],
    ['Running', null],
    ['Reconnected', null],
  ])('%s raises %j', (status, n) => {
    expect(statusNotification(status)).toEqual(n);
  });

  it.each([
    ['Running', 'var(--status-success)'],
    ['Connecting', 'var(--status-info)'],
    ['연결 확인 중: 서버의 응답을 기다립니다', 'var(--status-info)'],
    ['Exited (code: 130)', 'var(--status-warning, #E6B34A)'],
    [{ Failed: 'x' }, 'var(--status-danger)'],
    ['Failed: x', 'var(--text-tertiary)'],
    ['Reconnecting (1/5)', 'var(--text-tertiary)'],
  ])('dot for %j', (status, colour) => {
    expect(statusDotColor(status)).toBe(colour);
  });

  it('counts only running local shells', () => {
    const s = (kind: SessionKind | undefined, status: SessionInfo['status']): SessionInfo => ({
      id: 'x',
      kind,
      host: '',
      port: 0,
      username: '',
      status,
    });
    expect(
      runningLocalCount([
        s('local', 'Running'),
        s('local', 'Running'),
        s('local', 'Reconnecting (1/5)'),
        s('ssh', 'Running'),
        s(undefined, 'Running'),
      ]),
    ).toBe(2);
  });

  it('guesses a size from the content area with lower bounds', () => {
    expect(guessTerminalSize(840, 340)).toEqual({ cols: 100, rows: 20 });
    expect(guessTerminalSize(10, 10)).toEqual({ cols: 40, rows: 10 });
  });
});
