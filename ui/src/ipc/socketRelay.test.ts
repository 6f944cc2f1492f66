import { describe, expect, it } from 'vitest';
import { decodeOutputFrame } from './outputFrame';
import { SocketRelay, type RelayItem } from './socketRelay';
import { workerSocket, type WorkerLike } from './workerSocket';

function frame(session: string, text: string): ArrayBuffer {
  const id = new TextEncoder().encode(session);
  const body = new TextEncoder().encode(text);
  const out = new Uint8Array(2 + id.length + body.length);
  out.set([1, id.length]);
  out.set(id, 2);
  out.set(body, 2 + id.length);
  return out.buffer;
}

function readable(items: RelayItem[]): string[] {
  return items.map((item) => {
    if (item.kind !== 'message') return item.kind;
    if (typeof item.data === 'string') return item.data;
    const out = decodeOutputFrame(item.data);
    if (!out) return `bytes:${new Uint8Array(item.data).join(',')}`;
    return `${out.session_id}:${new TextDecoder().decode(out.data)}`;
  });
}

describe('SocketRelay', () => {
  it('keeps the order, joins one session’s consecutive output, and has one batch out at a time', () => {
    const posts: { items: string[]; transfer: number }[] = [];
    const relay = new SocketRelay((items, transfer) =>
      posts.push({ items: readable(items), transfer: transfer.length }),
    );
    relay.push({ kind: 'open' });
    expect(posts).toEqual([{ items: ['open'], transfer: 0 }]);

    // The page has not taken the first batch: everything now waits and merges.
    relay.push({ kind: 'message', data: frame('a', 'x') });
    relay.push({ kind: 'message', data: frame('a', 'yz') });
    relay.push({ kind: 'message', data: frame('b', '1') });
    relay.push({ kind: 'message', data: '{"event":"session:status"}' });
    relay.push({ kind: 'message', data: frame('a', 'w') });
    relay.push({ kind: 'message', data: frame('ab', 'v') });
    relay.push({ kind: 'message', data: new Uint8Array([9, 9]).buffer }); // not output: as it is
    relay.push({ kind: 'close' });
    expect(posts).toHaveLength(1);

    relay.taken();
    expect(posts[1].items).toEqual([
      'a:xyz',
      'b:1',
      '{"event":"session:status"}',
      'a:w',
      'ab:v',
      'bytes:9,9', // passed on as it is, for the transport to refuse
      'close',
    ]);
    expect(posts[1].transfer).toBe(5);
    relay.taken();
    expect(posts).toHaveLength(2);
  });
});

describe('workerSocket', () => {
  it('hands each batch on in order, then says it was taken; sends go to the worker', () => {
    const sent: unknown[] = [];
    let deliver: (ev: { data: RelayItem[] }) => void = () => {};
    const worker: WorkerLike = {
      postMessage: (m) => sent.push(m),
      addEventListener: ((type: string, l: (ev: { data: RelayItem[] }) => void) => {
        if (type === 'message') deliver = l;
      }) as WorkerLike['addEventListener'],
    };
    const socket = workerSocket(worker, 'ws://h/ipc');
    const seen: unknown[] = [];
    socket.addEventListener('open', () => seen.push('open'));
    socket.addEventListener('message', (ev) => seen.push(ev.data));
    socket.send('{"id":1}');
    deliver({
      data: [{ kind: 'open' }, { kind: 'message', data: 'one' }, { kind: 'message', data: 'two' }],
    });
    expect(seen).toEqual(['open', 'one', 'two']);
    expect(sent).toEqual([
      { kind: 'connect', url: 'ws://h/ipc' },
      { kind: 'send', text: '{"id":1}' },
      { kind: 'taken' },
    ]);
  });
});
