import { describe, expect, it } from 'vitest';
import { decodeOutputFrame } from './outputFrame';
import { JOIN_LIMIT_BYTES, SocketRelay, type RelayItem } from './socketRelay';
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
  it('says that something waits, and hands over everything held when asked, in order', () => {
    const posts: ({ items: string[]; transfer: number } | 'notice')[] = [];
    const relay = new SocketRelay((items, transfer) =>
      posts.push(items ? { items: readable(items), transfer: transfer.length } : 'notice'),
    );
    relay.push({ kind: 'open' });
    expect(posts).toEqual(['notice']);

    // Not asked yet: everything waits and merges, and the page is told only once.
    relay.push({ kind: 'message', data: frame('a', 'x') });
    relay.push({ kind: 'message', data: frame('a', 'yz') });
    relay.push({ kind: 'message', data: frame('b', '1') });
    relay.push({ kind: 'message', data: '{"event":"session:status"}' });
    relay.push({ kind: 'message', data: frame('a', 'w') });
    relay.push({ kind: 'message', data: frame('ab', 'v') });
    relay.push({ kind: 'message', data: new Uint8Array([9, 9]).buffer }); // not output: as it is
    relay.push({ kind: 'close' });
    expect(posts).toEqual(['notice']);

    relay.take();
    expect(posts[1]).toEqual({
      items: [
        'open',
        'a:xyz',
        'b:1',
        '{"event":"session:status"}',
        'a:w',
        'ab:v',
        'bytes:9,9', // passed on as it is, for the transport to refuse
        'close',
      ],
      transfer: 5,
    });
  });

  it('joins small frames only: a large one goes as it came, without a copy', () => {
    const posts: { items: RelayItem[]; transfer: ArrayBuffer[] }[] = [];
    const relay = new SocketRelay((items, transfer) => {
      if (items) posts.push({ items, transfer });
    });
    const large = frame('a', 'L'.repeat(JOIN_LIMIT_BYTES));
    const pieces = [frame('a', 'x'), large, frame('a', 'y'), frame('a', 'z')];
    for (const data of pieces) relay.push({ kind: 'message', data });
    relay.take();
    expect(readable(posts[0].items)).toEqual(['a:x', `a:${'L'.repeat(JOIN_LIMIT_BYTES)}`, 'a:yz']);
    const handed = posts[0].items.map((i) => (i.kind === 'message' ? i.data : null));
    expect(handed[1]).toBe(large);
    expect(posts[0].transfer).toEqual(handed);
  });

  it("joins a flood's frames that came while the page was busy into one piece, up to the limit", () => {
    const posts: { items: RelayItem[]; transfer: ArrayBuffer[] }[] = [];
    const relay = new SocketRelay((items, transfer) => {
      if (items) posts.push({ items, transfer });
    });
    const chunk = 128 * 1024;
    const count = Math.floor(JOIN_LIMIT_BYTES / (chunk + 3)) + 2;
    const bodies = Array.from({ length: count }, (_, i) =>
      String.fromCharCode(65 + i).repeat(chunk),
    );
    for (const body of bodies) relay.push({ kind: 'message', data: frame('a', body) });
    relay.take();
    const joined = count - 2;
    expect(readable(posts[0].items)).toEqual([
      `a:${bodies.slice(0, joined).join('')}`,
      `a:${bodies.slice(joined).join('')}`,
    ]);
    expect(posts[0].transfer).toHaveLength(2);
  });

  it('hands the next item over at once when the page asked while nothing waited', () => {
    const posts: (string[] | 'notice')[] = [];
    const relay = new SocketRelay((items) => posts.push(items ? readable(items) : 'notice'));
    relay.take();
    relay.push({ kind: 'message', data: frame('a', 'echo') });
    relay.push({ kind: 'message', data: frame('a', 'more') });
    expect(posts).toEqual([['a:echo'], 'notice']);
  });
});

describe('workerSocket', () => {
  function rig() {
    const sent: unknown[] = [];
    let deliver: (ev: { data: RelayItem[] | null }) => void = () => {};
    const worker: WorkerLike = {
      postMessage: (m) => sent.push(m),
      addEventListener: ((type: string, l: (ev: { data: RelayItem[] | null }) => void) => {
        if (type === 'message') deliver = l;
      }) as WorkerLike['addEventListener'],
    };
    const socket = workerSocket(worker, 'ws://h/ipc');
    const seen: unknown[] = [];
    socket.addEventListener('open', () => seen.push('open'));
    socket.addEventListener('message', (ev) => seen.push(ev.data));
    const takes = () => sent.filter((m) => (m as { kind: string }).kind === 'take').length;
    return {
      sent,
      seen,
      socket,
      takes,
      deliver: (data: RelayItem[] | null) => deliver({ data }),
    };
  }

  it('has asked for what comes while idle, hands each batch on in order; sends go to the worker', () => {
    const r = rig();
    r.socket.send('{"id":1}');
    r.deliver([
      { kind: 'open' },
      { kind: 'message', data: 'one' },
      { kind: 'message', data: 'two' },
    ]);
    expect(r.seen).toEqual(['open', 'one', 'two']);
    // Asked at once, and again after a small batch (an echo, a reply): the next comes straight.
    expect(r.sent).toEqual([
      { kind: 'connect', url: 'ws://h/ipc' },
      { kind: 'take' },
      { kind: 'send', text: '{"id":1}' },
      { kind: 'take' },
    ]);
    // A notice (what came while the page was busy) is answered at once too.
    r.deliver(null);
    expect(r.takes()).toBe(3);
  });

  it("asks for a flood's next batch at once, after its output was handed on", () => {
    const r = rig();
    // What the page does with the output (the emulator parses it) happens before it asks.
    const takesWhenSeen: number[] = [];
    r.socket.addEventListener('message', () => takesWhenSeen.push(r.takes()));
    const flood = () => ({ kind: 'message', data: new ArrayBuffer(256 * 1024) }) as RelayItem;
    r.deliver([flood(), flood()]);
    expect(takesWhenSeen).toEqual([1, 1]);
    expect(r.takes()).toBe(2);
    r.deliver([flood()]);
    expect(r.takes()).toBe(3);
    r.deliver(null);
    expect(r.takes()).toBe(4);
  });

  it('asks again even when a listener throws', () => {
    const r = rig();
    r.socket.addEventListener('message', () => {
      throw new Error('listener');
    });
    expect(() => r.deliver([{ kind: 'message', data: 'x' }])).toThrow('listener');
    expect(r.takes()).toBe(2);
  });
});
