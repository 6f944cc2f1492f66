import { act } from 'react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

vi.mock('../../ipc/bridge', async () => (await import('../../test/fakeCore')).bridgeModule);

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

import { answer, callsOf, emit, listening, mount, resetCore, settle } from '../../test/fakeCore';
import { useTransfers, type TransfersState } from './useTransfers';

// The hook's latest value, read by the tests.
function probe() {
  const held = {} as { state: TransfersState };
  function Probe({ active }: { active: string | null }) {
    held.state = useTransfers(active);
    return null;
  }
  return { held, Probe };
}
const { held, Probe } = probe();

const progress = (id: string, sent: number, total: number, pct: number, session = 's1') =>
  emit('transfer:progress', {
    transfer_id: id,
    session_id: session,
    bytes_sent: sent,
    total_bytes: total,
    percentage: pct,
  });
const uploaded = (id: string, remote: string, session = 's1') =>
  emit('transfer:completed', {
    transfer_id: id,
    session_id: session,
    filename: remote.slice(remote.lastIndexOf('/') + 1),
    remote_path: remote,
  });
const cards = () =>
  held.state.transfers.map((t) => ({ id: t.id, name: t.filename, status: t.status }));
const typed = () =>
  callsOf('session_write').map((a) => [
    a.sessionId,
    new TextDecoder().decode(new Uint8Array(a.data as number[])),
  ]);

let view: ReturnType<typeof mount>;
beforeEach(async () => {
  vi.useFakeTimers();
  resetCore();
  answer('session_write', null);
  answer('cancel_transfer', null);
  view = mount(<Probe active="s1" />);
  await settle();
});
afterEach(() => {
  view.unmount();
  vi.useRealTimers();
});

describe('transfer cards', () => {
  it('an upload: a nameless card while progressing, then the name and path, gone 3 s later', () => {
    progress('t1', 512, 2048, 25);
    expect(held.state.transfers[0]).toMatchObject({
      filename: '',
      bytesSent: 512,
      totalBytes: 2048,
      status: 'uploading',
    });
    uploaded('t1', '/tmp/quorvel/s1/a.txt');
    expect(held.state.transfers[0]).toMatchObject({
      filename: 'a.txt',
      bytesSent: 2048,
      totalBytes: 2048,
      percentage: 100,
      status: 'completed',
      remotePath: '/tmp/quorvel/s1/a.txt',
    });
    act(() => vi.advanceTimersByTime(2999));
    expect(cards()).toHaveLength(1);
    act(() => vi.advanceTimersByTime(1));
    expect(cards()).toEqual([]);
  });

  it('types the uploaded path only into the active session, quoted, and never with control characters', () => {
    uploaded('t1', '/tmp/quorvel/s1/my file.png');
    uploaded('t2', '/tmp/quorvel/s2/b.png', 's2');
    uploaded('t3', '/tmp/quorvel/s1/x\n;reboot');
    expect(typed()).toEqual([['s1', "'/tmp/quorvel/s1/my file.png' "]]);
  });

  it('a finished card goes on time whatever happens to the active session meanwhile', async () => {
    uploaded('t1', '/r/a');
    act(() => vi.advanceTimersByTime(1000));
    view.rerender(<Probe active={null} />);
    await settle();
    act(() => vi.advanceTimersByTime(2000));
    expect(cards()).toEqual([]);
  });

  it('failures without a card: an empty name or "download", the error kept, gone after 5 s', () => {
    emit('transfer:failed', { transfer_id: 'u', session_id: 's1', error: 'disk full' });
    emit('download:failed', { transfer_id: 'd', session_id: 's1', error: 'no such file' });
    expect(held.state.transfers.map((t) => [t.filename, t.status, t.error])).toEqual([
      ['', 'failed', 'disk full'],
      ['download', 'failed', 'no such file'],
    ]);
    act(() => vi.advanceTimersByTime(4999));
    expect(cards()).toHaveLength(2);
    act(() => vi.advanceTimersByTime(1));
    expect(cards()).toEqual([]);
  });

  it('an upload failure keeps the progress it had reached', () => {
    progress('t1', 100, 400, 25);
    emit('transfer:failed', { transfer_id: 't1', session_id: 's1', error: 'cut' });
    expect(held.state.transfers[0]).toMatchObject({
      bytesSent: 100,
      totalBytes: 400,
      percentage: 25,
    });
  });

  it('a cancelled or ended card stays gone whatever its pieces in flight report after', async () => {
    progress('t1', 1, 10, 10);
    uploaded('t0', '/r/first');
    act(() => held.state.cancel('t1'));
    expect(callsOf('cancel_transfer')).toEqual([{ transferId: 't1' }]);
    expect(cards().map((c) => c.id)).toEqual(['t0']);
    progress('t1', 5, 10, 50);
    emit('transfer:failed', { transfer_id: 't1', session_id: 's1', error: 'cancelled' });
    expect(cards().map((c) => c.id)).toEqual(['t0']);
    act(() => vi.advanceTimersByTime(3000));
    expect(cards()).toEqual([]);
    progress('t0', 5, 10, 50);
    uploaded('t0', '/r/first');
    expect(cards()).toEqual([]);
  });

  it('a download: "downloading" at the reply, progress in place, completed with the local path', async () => {
    answer('download_file', 'dl1');
    uploaded('t0', '/r/first');
    await act(() => held.state.startDownload('s1', '/var/log/app.log'));
    expect(callsOf('download_file')).toEqual([
      { sessionId: 's1', remotePath: '/var/log/app.log', localPath: '__DOWNLOADS__/app.log' },
    ]);
    expect(cards()[1]).toEqual({ id: 'dl1', name: 'app.log', status: 'downloading' });
    progress('dl1', 10, 100, 10);
    expect(cards()[1]).toEqual({ id: 'dl1', name: 'app.log', status: 'uploading' });
    emit('download:completed', {
      transfer_id: 'dl1',
      session_id: 's1',
      filename: 'app.log',
      local_path: '/home/me/Downloads/app.log',
    });
    expect(held.state.transfers[1]).toMatchObject({
      status: 'completed',
      remotePath: '/home/me/Downloads/app.log',
      totalBytes: 0,
    });
    expect(typed()).toEqual([['s1', '/r/first ']]);
  });

  it('a refused download adds no card and tells the console', async () => {
    const log = vi.spyOn(console, 'error').mockImplementation(() => {});
    answer('download_file', () => {
      throw '세션을 찾을 수 없습니다';
    });
    await act(() => held.state.startDownload('gone', 'x'));
    expect(cards()).toEqual([]);
    expect(log).toHaveBeenCalledWith('Download request failed:', '세션을 찾을 수 없습니다');
    log.mockRestore();
  });

  it('lets go of its events and timers when it ends', async () => {
    uploaded('t1', '/r/a');
    view.unmount();
    await settle();
    expect(listening('transfer:completed')).toBe(false);
    expect(vi.getTimerCount()).toBe(0);
    view = mount(<Probe active="s1" />);
  });
});
