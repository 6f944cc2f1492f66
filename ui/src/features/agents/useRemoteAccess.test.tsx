import { act } from 'react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

vi.mock('../../ipc/bridge', async () => (await import('../../test/fakeCore')).bridgeModule);

import { answer, mount, resetCore, settle } from '../../test/fakeCore';
import { useRemoteAccess, type RemoteAccessState } from './useRemoteAccess';

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

// The hook's latest value, read by the tests.
function probe(refreshServers: () => void) {
  const held = {} as { state: RemoteAccessState };
  function Probe() {
    held.state = useRemoteAccess(
      [],
      refreshServers,
      () => {},
      () => {},
    );
    return null;
  }
  return { held, Probe };
}

let unmount: () => void;
beforeEach(() => {
  vi.useFakeTimers();
  resetCore();
});
afterEach(() => {
  unmount();
  vi.useRealTimers();
});

describe('the relay switch', () => {
  it('lists the servers again when the start has answered, with no time to wait', async () => {
    let running = false;
    answer('mcp_relay_status', () => ({ running, port: 9800 }));
    let started!: () => void;
    answer('mcp_start_relay', () => new Promise<void>((r) => (started = r)));
    const refresh = vi.fn();
    const { held, Probe } = probe(refresh);
    ({ unmount } = mount(<Probe />));
    await settle();
    const toggled = held.state.toggleRelay();
    await settle();
    expect(refresh).not.toHaveBeenCalled();
    // The start answers once the servers it brings up have started.
    running = true;
    await act(async () => {
      started();
      await toggled;
    });
    expect(refresh).toHaveBeenCalledTimes(1);
    expect(held.state.relayStatus.running).toBe(true);
    expect(vi.getTimerCount()).toBe(0);
  });

  it('says why the state could not be read, and why a switch failed', async () => {
    answer('mcp_relay_status', () => Promise.reject('IPC 연결이 끊어졌습니다'));
    answer('mcp_start_relay', () => Promise.reject('포트 9800 사용 중'));
    const { held, Probe } = probe(() => {});
    ({ unmount } = mount(<Probe />));
    await settle();
    expect(held.state.relayError).toBe('릴레이 상태 확인 실패: IPC 연결이 끊어졌습니다');
    await act(() => held.state.toggleRelay());
    expect(held.state.relayError).toBe('릴레이 시작 실패: 포트 9800 사용 중');
  });
});
