import { afterEach, describe, expect, it, vi } from 'vitest';
import type { SessionInfo } from '../../api';
import { mount, type Mounted } from '../../test/dom';

const invoke = vi.fn();
vi.mock('../../ipc/bridge', () => ({
  invoke: (...a: unknown[]) => invoke(...a),
  listen: () => Promise.resolve(() => {}),
}));

import { useSessions } from './useSessions';

const info = (id: string) => ({ id, kind: 'local', status: 'Running' }) as unknown as SessionInfo;

let m: Mounted;
afterEach(() => m?.unmount());

describe('the session list', () => {
  it('a list asked for earlier that comes back later does not drop a newer session', async () => {
    const lists: ((l: SessionInfo[]) => void)[] = [];
    let created = 0;
    invoke.mockImplementation((cmd: string) => {
      if (cmd === 'create_local_session') return Promise.resolve(`s${++created}`);
      if (cmd === 'list_sessions') return new Promise((r) => lists.push(r));
      return Promise.resolve(null);
    });
    let hook!: ReturnType<typeof useSessions>;
    function Probe() {
      hook = useSessions();
      return <div>{hook.sessions.map((s) => s.id).join(',')}</div>;
    }
    m = mount();
    m.render(<Probe />);
    const first = hook.connectLocal();
    await m.flush();
    const second = hook.connectLocal();
    await m.flush();
    expect(lists).toHaveLength(2);
    lists[1]([info('s1'), info('s2')]);
    await m.flush();
    lists[0]([info('s1')]); // the older answer, late
    await Promise.all([first, second]);
    await m.flush();
    expect(m.host.textContent).toBe('s1,s2');
  });
});
