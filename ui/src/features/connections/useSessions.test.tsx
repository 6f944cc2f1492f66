import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

vi.mock('../../ipc/bridge', async () => (await import('../../test/fakeCore')).bridgeModule);

import type { SessionInfo } from '../../api';
import { mount, type Mounted } from '../../test/dom';
import { answer, callsOf, emit, resetCore, setConnection } from '../../test/fakeCore';
import { useSessions } from './useSessions';

const info = (id: string, status: SessionInfo['status'] = 'Running') =>
  ({ id, kind: 'local', host: 'h', port: 0, username: 'u', status }) as SessionInfo;

let m: Mounted;
// The hook's latest value, read by the tests.
function probe() {
  const held = {} as { state: ReturnType<typeof useSessions> };
  function Probe() {
    held.state = useSessions();
    return <div>{held.state.sessions.map((s) => s.id).join(',')}</div>;
  }
  return { held, Probe };
}
async function start() {
  const { held, Probe } = probe();
  m = mount();
  m.render(<Probe />);
  await m.flush();
  return () => held.state;
}

beforeEach(() => resetCore());
afterEach(() => m?.unmount());

describe('the session list', () => {
  it('holds what the core runs from the start, without failed openings, which it closes', async () => {
    answer('list_sessions', [
      info('a'),
      info('failed', { Failed: '인증 실패' }),
      info('b', 'Connecting'),
    ]);
    answer('close_session', null);
    await start();
    expect(m.host.textContent).toBe('a,b');
    expect(callsOf('close_session')).toEqual([{ sessionId: 'failed' }]);

    // One reported failed later goes the same way, once.
    emit('session:status', { session_id: 'b', status: 'Failed: 연결 거부' });
    await m.flush();
    expect(m.host.textContent).toBe('a');
    answer('list_sessions', [info('a'), info('b', { Failed: '연결 거부' })]);
    emit('session:status', { session_id: 'a', status: 'Closed' });
    await m.flush();
    expect(callsOf('close_session')).toEqual([{ sessionId: 'failed' }, { sessionId: 'b' }]);
  });

  it('is read again when a dropped connection comes back, and says when it was first read', async () => {
    answer('list_sessions', [info('a'), info('b')]);
    const hook = await start();
    expect(hook().loaded).toBe(true);
    setConnection({ state: 'lost', retryInMs: 250, refused: false });
    answer('list_sessions', [info('b')]); // "a" ended meanwhile
    setConnection({ state: 'open', reconnected: true });
    await m.flush();
    expect(m.host.textContent).toBe('b');
    expect(callsOf('list_sessions')).toHaveLength(2);
  });

  it('names the session just opened', async () => {
    answer('list_sessions', []);
    const hook = await start();
    expect(hook().opened).toBeNull();
    answer('create_local_session', 's1');
    answer('list_sessions', [info('s1'), info('elsewhere')]);
    await hook().connectLocal();
    await m.flush();
    expect(hook().opened).toBe('s1');
  });

  it('a list asked for earlier that comes back later does not drop a newer session', async () => {
    answer('list_sessions', []);
    const hook = await start();
    const lists: ((l: SessionInfo[]) => void)[] = [];
    let created = 0;
    answer('create_local_session', () => Promise.resolve(`s${++created}`));
    answer('list_sessions', () => new Promise((r) => lists.push(r)));
    const first = hook().connectLocal();
    await m.flush();
    const second = hook().connectLocal();
    await m.flush();
    expect(lists).toHaveLength(2);
    lists[1]([info('s1'), info('s2')]);
    await m.flush();
    lists[0]([info('s1')]); // the older answer, late
    await Promise.all([first, second]);
    await m.flush();
    expect(m.host.textContent).toBe('s1,s2');
  });

  it('a start-up list that fails says so', async () => {
    answer('list_sessions', () => Promise.reject('IPC 연결이 끊어졌습니다'));
    const hook = await start();
    expect(hook().notifications.map((n) => n.message)).toEqual([
      '세션 목록을 읽지 못했습니다: IPC 연결이 끊어졌습니다',
    ]);
  });
});
