import { beforeEach, describe, expect, it, vi } from 'vitest';

const invoke = vi.fn();
vi.mock('../ipc/bridge', () => ({ invoke: (...a: unknown[]) => invoke(...a) }));

import * as api from './commands';
import type { TabData } from './types';

const tab: TabData = { type: 'terminal', sessionId: 's1', label: 'user@host' };

/** What actually goes over the wire: undefined keys vanish, typed arrays must not turn into objects. */
function sent(): { cmd: string; args: unknown } {
  const [cmd, args] = invoke.mock.calls.at(-1)!;
  return { cmd, args: JSON.parse(JSON.stringify(args)) };
}

beforeEach(() => {
  invoke.mockReset();
  invoke.mockResolvedValue(null);
});

describe('argument objects', () => {
  const cases: [string, () => Promise<unknown>, string, Record<string, unknown>][] = [
    [
      'read_remote_file never sends maxSize',
      () => api.readRemoteFile('s1', '/etc/hosts'),
      'read_remote_file',
      { sessionId: 's1', remotePath: '/etc/hosts' },
    ],
    [
      'mcp_setup_remote_access never sends relayPort',
      () => api.mcpSetupRemoteAccess('s1'),
      'mcp_setup_remote_access',
      { sessionId: 's1' },
    ],
    [
      'create_forward without policy',
      () => api.createForward('s1', 3000, '127.0.0.1', 3000),
      'create_forward',
      { sessionId: 's1', localPort: 3000, remoteHost: '127.0.0.1', remotePort: 3000 },
    ],
    [
      'create_forward with policy',
      () => api.createForward('s1', 8080, 'db', 5432, 'exact'),
      'create_forward',
      { sessionId: 's1', localPort: 8080, remoteHost: 'db', remotePort: 5432, policy: 'exact' },
    ],
    [
      'create_mini_window without buffer',
      () => api.createMiniWindow('terminal-s1', tab, { x: 10, y: 20 }, { width: 800, height: 500 }),
      'create_mini_window',
      {
        tabId: 'terminal-s1',
        tabData: tab,
        position: { x: 10, y: 20 },
        size: { width: 800, height: 500 },
      },
    ],
    [
      'create_mini_window with buffer',
      () =>
        api.createMiniWindow('terminal-s1', tab, { x: 0, y: 0 }, { width: 1, height: 1 }, 'abc'),
      'create_mini_window',
      {
        tabId: 'terminal-s1',
        tabData: tab,
        position: { x: 0, y: 0 },
        size: { width: 1, height: 1 },
        serializedBuffer: 'abc',
      },
    ],
    [
      'request_merge_to_main without buffer',
      () => api.requestMergeToMain('mini-1', 'terminal-s1', tab),
      'request_merge_to_main',
      { windowId: 'mini-1', tabId: 'terminal-s1', tabData: tab },
    ],
    [
      'mcp_teardown_remote_access without port',
      () => api.mcpTeardownRemoteAccess('s1'),
      'mcp_teardown_remote_access',
      { sessionId: 's1' },
    ],
    [
      'mcp_teardown_remote_access with port',
      () => api.mcpTeardownRemoteAccess('s1', 0),
      'mcp_teardown_remote_access',
      { sessionId: 's1', remotePort: 0 },
    ],
    [
      'upload_data without directory, bytes as an array',
      () => api.uploadData('s1', new Uint8Array([0, 255, 7]), 'a.png'),
      'upload_data',
      { sessionId: 's1', data: [0, 255, 7], filename: 'a.png' },
    ],
    [
      'upload_data into a directory',
      () => api.uploadData('s1', [1], 'x', '/home/u'),
      'upload_data',
      { sessionId: 's1', data: [1], filename: 'x', remoteDirPath: '/home/u' },
    ],
    [
      'session_write text as UTF-8 bytes',
      () => api.sessionWrite('s1', 'a한'),
      'session_write',
      { sessionId: 's1', data: [0x61, 0xed, 0x95, 0x9c] },
    ],
    [
      "the emulator's answer apart from typing, as bytes",
      () => api.sessionAnswer('s1', '\x1b[?1;2c'),
      'session_answer',
      { sessionId: 's1', data: [0x1b, 0x5b, 0x3f, 0x31, 0x3b, 0x32, 0x63] },
    ],
    [
      'write_remote_file content as UTF-8 bytes',
      () => api.writeRemoteFile('s1', '~/x.md', 'é'),
      'write_remote_file',
      { sessionId: 's1', remotePath: '~/x.md', content: [0xc3, 0xa9], replaceReadOnly: false },
    ],
    [
      'transfer_tab keeps an explicit null, drops undefined',
      () =>
        api.transferTab({
          sourceWindowId: 'main',
          targetWindowId: 'mini-1',
          tabId: 't',
          tabData: tab,
          insertIndex: null,
        }),
      'transfer_tab',
      {
        sourceWindowId: 'main',
        targetWindowId: 'mini-1',
        tabId: 't',
        tabData: tab,
        insertIndex: null,
      },
    ],
    [
      'commands without arguments send an empty object',
      () => api.listSessions(),
      'list_sessions',
      {},
    ],
    [
      'get_pending_tab with the own label',
      () => api.getPendingTab('mini-abc'),
      'get_pending_tab',
      { windowId: 'mini-abc' },
    ],
  ];

  it.each(cases)('%s', async (_name, run, cmd, args) => {
    await run();
    const wire = sent();
    expect(wire.cmd).toBe(cmd);
    expect(wire.args).toStrictEqual(args);
    // Left-out means no key at all, not a key holding undefined.
    expect(Object.keys(invoke.mock.calls.at(-1)![1])).toEqual(Object.keys(args));
  });
});

describe('download_file local path', () => {
  it.each([
    ['/var/log/app.log', '__DOWNLOADS__/app.log'],
    ['notes.txt', '__DOWNLOADS__/notes.txt'],
    ['~/a/b/report 2024.pdf', '__DOWNLOADS__/report 2024.pdf'],
    ['/srv/data/', '__DOWNLOADS__/'],
  ])('%s goes to %s', async (remote, local) => {
    await api.downloadFile('s1', remote);
    expect(sent()).toStrictEqual({
      cmd: 'download_file',
      args: { sessionId: 's1', remotePath: remote, localPath: local },
    });
  });

  it('keeps a local path the caller gives', async () => {
    await api.downloadFile('s1', '/var/log/app.log', '/tmp/x.log');
    expect(sent().args).toMatchObject({ localPath: '/tmp/x.log' });
  });
});

describe('replies', () => {
  it('hands back the reply and passes the error text on unchanged', async () => {
    invoke.mockResolvedValueOnce({ window_id: 'mini-1' });
    await expect(
      api.createMiniWindow('t', tab, { x: 0, y: 0 }, { width: 1, height: 1 }),
    ).resolves.toEqual({ window_id: 'mini-1' });

    const text = '파일이 너무 큽니다: 20000000 바이트 (최대 10485760 바이트)';
    invoke.mockRejectedValueOnce(text);
    await expect(api.readRemoteFile('s1', '/big')).rejects.toBe(text);
  });
});
