import { act } from 'react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

vi.mock('../../ipc/bridge', async () => (await import('../../test/fakeCore')).bridgeModule);

import { answer, callsOf, emit, mount, resetCore, settle } from '../../test/fakeCore';
import { UPDATER_PROGRESS_EVENT, type DownloadEvent } from '../../ipc/updater';
import { progressTracker, useUpdater, type Updater } from './useUpdater';

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

let view: ReturnType<typeof mount> | null = null;
// The hook's latest value, read by the tests.
function probe() {
  const held = {} as { state: Updater };
  function Probe() {
    held.state = useUpdater();
    return null;
  }
  return { held, Probe };
}
const { held, Probe } = probe();

beforeEach(() => {
  resetCore();
  vi.useFakeTimers();
});
afterEach(() => {
  view?.unmount();
  view = null;
  vi.useRealTimers();
});

async function startAndCheck() {
  view = mount(<Probe />);
  await act(async () => {
    await vi.advanceTimersByTimeAsync(5000);
  });
  await settle();
}

describe('download progress', () => {
  it.each<[string, DownloadEvent[], number[]]>([
    [
      'with a size, rounded per cent',
      [
        { event: 'Started', data: { contentLength: 3 } },
        { event: 'Progress', data: { chunkLength: 1 } },
        { event: 'Progress', data: { chunkLength: 2 } },
        { event: 'Finished' },
      ],
      [33, 100, 100],
    ],
    [
      'without a size, nothing until the end',
      [
        { event: 'Started', data: {} },
        { event: 'Progress', data: { chunkLength: 500 } },
        { event: 'Finished' },
      ],
      [100],
    ],
  ])('%s', (_what, events, expected) => {
    const seen: number[] = [];
    const track = progressTracker((p) => seen.push(p));
    events.forEach(track);
    expect(seen).toEqual(expected);
  });
});

describe('update check and install', () => {
  it('asks once, 5 s after start, and offers what it finds', async () => {
    answer('plugin:updater|check', { version: '0.2.14', body: 'notes' });
    view = mount(<Probe />);
    await act(async () => {
      await vi.advanceTimersByTimeAsync(4900);
    });
    expect(callsOf('plugin:updater|check')).toHaveLength(0);
    await act(async () => {
      await vi.advanceTimersByTimeAsync(200);
    });
    await settle();
    expect(held.state).toMatchObject({ available: true, version: '0.2.14', body: 'notes' });
    await act(async () => {
      await vi.advanceTimersByTimeAsync(60_000);
    });
    expect(callsOf('plugin:updater|check')).toHaveLength(1);
  });

  it.each([
    ['no newer release', () => null, null],
    [
      'a failing check',
      () => {
        throw 'endpoint unreachable';
      },
      'endpoint unreachable',
    ],
  ])('%s offers nothing', async (_what, reply, error) => {
    answer('plugin:updater|check', reply);
    await startAndCheck();
    expect(held.state).toMatchObject({ available: false, version: null, error });
  });

  it('a failed install shows its error, a second install starts again; dismiss drops the update', async () => {
    answer('plugin:updater|check', { version: '0.2.14' });
    let install = 0;
    answer('plugin:updater|download_and_install', () => {
      install++;
      emit(UPDATER_PROGRESS_EVENT, { event: 'Started', data: { contentLength: 10 } });
      emit(UPDATER_PROGRESS_EVENT, { event: 'Progress', data: { chunkLength: 4 } });
      if (install === 1) throw '서명 검증 실패';
      return null;
    });
    await startAndCheck();
    expect(held.state.body).toBeNull();
    await act(() => held.state.installUpdate());
    expect(held.state).toMatchObject({ downloading: false, error: '서명 검증 실패', progress: 40 });
    await act(() => held.state.installUpdate());
    expect(held.state).toMatchObject({ downloading: true, error: null });
    expect(callsOf('plugin:updater|download_and_install')).toEqual([
      { version: '0.2.14' },
      { version: '0.2.14' },
    ]);
    act(() => held.state.dismiss());
    expect(held.state.available).toBe(false);
    await act(() => held.state.installUpdate());
    expect(callsOf('plugin:updater|download_and_install')).toHaveLength(2);
  });
});
