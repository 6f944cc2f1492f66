import { act } from 'react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

vi.mock('../../ipc/bridge', async () => (await import('../../test/fakeCore')).bridgeModule);

import { answer, callsOf, emit, mount, resetCore, settle } from '../../test/fakeCore';
import { useMcpServers, type McpServersState } from './useMcpServers';

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

let unmount: () => void;
// The hook's latest value, read by the tests.
function probe() {
  const held = {} as { state: McpServersState };
  function Probe() {
    held.state = useMcpServers();
    return null;
  }
  return { held, Probe };
}
const { held, Probe } = probe();

const view = (id: string, status = 'stopped') => ({
  config: { id, name: id, transport: { type: 'stdio' } },
  status,
  tools: [],
  resources: [],
  prompts: [],
});

let servers: unknown[];
beforeEach(async () => {
  resetCore();
  servers = [view('one')];
  answer('mcp_list_servers', () => servers);
  answer('mcp_list_tools', []);
  answer('mcp_list_prompts', []);
  ({ unmount } = mount(<Probe />));
  await settle();
});
afterEach(() => unmount());

describe('MCP server held.state', () => {
  it('loads at mount and again on each server event', async () => {
    expect(held.state.servers.map((s) => s.config.id)).toEqual(['one']);
    for (const event of ['mcp:server_started', 'mcp:server_stopped', 'mcp:server_error']) {
      servers = [...servers, view(event)];
      emit(event, {});
      await settle();
    }
    expect(held.state.servers).toHaveLength(4);
  });

  it('a failing list leaves all three lists as they were', async () => {
    servers = [view('two', 'running')];
    answer('mcp_list_tools', () => {
      throw 'broken';
    });
    await act(() => held.state.refresh());
    expect(held.state.servers.map((s) => s.config.id)).toEqual(['one']);
  });

  it('an operation refreshes after success; a failure skips the refresh and reaches the caller', async () => {
    answer('mcp_start_server', null);
    const before = callsOf('mcp_list_servers').length;
    await act(() => held.state.startServer('one'));
    expect(callsOf('mcp_start_server')).toEqual([{ serverId: 'one' }]);
    expect(callsOf('mcp_list_servers').length).toBe(before + 1);

    answer('mcp_stop_server', () => {
      throw '서버를 찾을 수 없습니다: x';
    });
    await act(() => expect(held.state.stopServer('x')).rejects.toBe('서버를 찾을 수 없습니다: x'));
    expect(callsOf('mcp_list_servers').length).toBe(before + 1);
  });
});
