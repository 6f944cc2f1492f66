import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

vi.mock('../../ipc/bridge', async () => (await import('../../test/fakeCore')).bridgeModule);

import { emit, mount, resetCore, settle } from '../../test/fakeCore';
import { useForwards, type ForwardsState } from './useForwards';

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

// The hook's latest value, read by the tests.
function probe(onFailedStart: (error: string) => void) {
  const held = {} as { state: ForwardsState };
  function Probe() {
    held.state = useForwards(onFailedStart);
    return null;
  }
  return { held, Probe };
}

let unmount: () => void;
beforeEach(() => resetCore());
afterEach(() => unmount());

describe('forwards as the core reports them', () => {
  it('a forward that never started says why; a running one that fails marks its row', async () => {
    const failed = vi.fn();
    const { held, Probe } = probe(failed);
    ({ unmount } = mount(<Probe />));
    await settle();
    emit('forward:error', { forward_id: 'never', error: '포트 8080 사용 중' });
    expect(failed.mock.calls).toEqual([['포트 8080 사용 중']]);
    emit('forward:created', {
      forward_id: 'f1',
      session_id: 's1',
      local_port: 8081,
      remote_host: '127.0.0.1',
      remote_port: 80,
    });
    emit('forward:error', { forward_id: 'f1', error: '연결 끊김' });
    expect(failed).toHaveBeenCalledTimes(1);
    expect(held.state.forwards.map((f) => [f.id, f.status, f.error])).toEqual([
      ['f1', 'error', '연결 끊김'],
    ]);
  });
});
