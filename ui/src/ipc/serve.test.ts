import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { createBridge } from './bridge';
import {
  CONNECTION_LOST,
  MESSAGE_LIMIT_BYTES,
  SECRET_KEY,
  SECRET_MISSING,
  createServeTransport,
  tooLargeText,
  type SocketLike,
} from './serve';
import type { ConnectionStatus } from './types';
import { releaseAll } from '../api/events';

const SECRET = 'ab'.repeat(32);

class FakeSocket implements SocketLike {
  sent: { id: number; cmd: string; args: Record<string, unknown> }[] = [];
  private listeners = new Map<string, ((ev: { data: unknown }) => void)[]>();
  constructor(readonly url: string) {}
  send(data: string) {
    this.sent.push(JSON.parse(data));
  }
  close() {
    this.emit('close');
  }
  addEventListener(type: string, fn: (ev: { data: unknown }) => void) {
    this.listeners.set(type, [...(this.listeners.get(type) ?? []), fn]);
  }
  emit(type: string, data?: unknown) {
    for (const fn of this.listeners.get(type) ?? []) fn({ data });
  }
  reply(msg: object) {
    this.emit('message', JSON.stringify(msg));
  }
  /** Answers the last request of a command with ok. */
  ack(cmd: string, ok: unknown = null) {
    const req = [...this.sent].reverse().find((r) => r.cmd === cmd)!;
    this.reply({ id: req.id, ok });
  }
}

let sockets: FakeSocket[];

function openPage(url: string, probe?: () => Promise<boolean>) {
  window.history.replaceState(null, '', url);
  const statuses: ConnectionStatus[] = [];
  const b = createBridge(
    (registry) =>
      createServeTransport(
        {
          location: window.location,
          history: window.history,
          storage: window.sessionStorage,
          connect: (u) => {
            const s = new FakeSocket(u);
            sockets.push(s);
            return s;
          },
          probe,
        },
        (name, payload) => registry.dispatch(name, payload),
      ),
    'main',
  );
  b.connection.subscribe((s) => statuses.push(s));
  return { bridge: b, socket: sockets.at(-1), statuses };
}

const flush = () => new Promise((r) => setTimeout(r, 0));

beforeEach(() => {
  sockets = [];
  window.sessionStorage.clear();
});
afterEach(() => vi.restoreAllMocks());

describe('secret and connection', () => {
  it('moves the secret from the fragment into session storage and out of the URL', () => {
    const { socket } = openPage(`/src/mini-window.html?label=mini-42#nuvrel-secret=${SECRET}`);
    expect(window.sessionStorage.getItem(SECRET_KEY)).toBe(SECRET);
    expect(window.location.hash).toBe('');
    expect(window.location.href).not.toContain(SECRET);
    expect(window.location.search).toBe('?label=mini-42');
    const url = new URL(socket!.url);
    expect(`${url.protocol}//${url.host}${url.pathname}`).toBe(`ws://${window.location.host}/ipc`);
    expect(url.searchParams.get('secret')).toBe(SECRET);
    expect(url.searchParams.get('label')).toBe('mini-42');
  });

  it('reuses the stored secret after a reload and labels the main page "main"', () => {
    openPage(`/index.html#nuvrel-secret=${SECRET}`);
    const { socket } = openPage('/index.html');
    expect(new URL(socket!.url).searchParams.get('secret')).toBe(SECRET);
    expect(new URL(socket!.url).searchParams.get('label')).toBe('main');
  });

  it.each([
    ['too short', '1234'],
    ['upper-case hex, which the server never writes', SECRET.toUpperCase()],
  ])('drops a malformed secret (%s) and refuses calls without connecting', async (_, offered) => {
    const { bridge, socket } = openPage(`/index.html#nuvrel-secret=${offered}`);
    expect(window.location.hash).toBe('');
    expect(window.sessionStorage.getItem(SECRET_KEY)).toBeNull();
    expect(socket).toBeUndefined();
    await expect(bridge.invoke('list_sessions')).rejects.toBe(SECRET_MISSING);
  });
});

describe('commands', () => {
  it('queues calls until the socket opens, then sends them in order', async () => {
    const { bridge, socket } = openPage(`/index.html#nuvrel-secret=${SECRET}`);
    void bridge.invoke('list_sessions');
    void bridge.invoke('close_session', { sessionId: 's1' });
    expect(socket!.sent).toEqual([]);
    socket!.emit('open');
    expect(socket!.sent.map((r) => r.cmd)).toEqual(['list_sessions', 'close_session']);
    expect(socket!.sent[1].args).toEqual({ sessionId: 's1' });
    expect(new Set(socket!.sent.map((r) => r.id)).size).toBe(2);
  });

  it('matches replies to calls by id, in any order, and rejects with the error text unchanged', async () => {
    const { bridge, socket } = openPage(`/index.html#nuvrel-secret=${SECRET}`);
    socket!.emit('open');
    const a = bridge.invoke('get_app_info');
    const b = bridge.invoke('list_directory', { sessionId: 'x', path: '~' });
    const c = bridge.invoke('close_window', { windowId: 'main' });
    const [ra, rb, rc] = socket!.sent;
    socket!.reply({ id: rc.id, ok: null });
    socket!.reply({ id: rb.id, error: '세션을 찾을 수 없습니다: x' });
    socket!.reply({ id: ra.id, ok: { version: '0.2.13' } });
    await expect(a).resolves.toEqual({ version: '0.2.13' });
    await expect(b).rejects.toBe('세션을 찾을 수 없습니다: x');
    await expect(c).resolves.toBeNull();
  });

  it('refuses a call whose message the program would not take, without sending it', async () => {
    const { bridge, socket } = openPage(`/index.html#nuvrel-secret=${SECRET}`);
    socket!.emit('open');
    const big = 'x'.repeat(MESSAGE_LIMIT_BYTES);
    await expect(bridge.invoke('write_remote_file', { content: big })).rejects.toBe(
      tooLargeText(MESSAGE_LIMIT_BYTES + 77),
    );
    expect(socket!.sent).toEqual([]);
  });
});

describe('a connection that drops', () => {
  beforeEach(() => {
    vi.useFakeTimers();
  });
  afterEach(() => {
    vi.useRealTimers();
  });

  const droppedPage = (probe?: () => Promise<boolean>) =>
    openPage(`/index.html#nuvrel-secret=${SECRET}`, probe);

  it('fails the calls it cuts off and those made meanwhile, then connects again by itself', async () => {
    const { bridge, statuses } = droppedPage();
    const first = sockets[0];
    first.emit('open');
    const got: unknown[] = [];
    const sub = bridge.listen('session:status', (p) => got.push(p));
    first.ack('plugin:event|listen', 1);
    await sub;
    const inFlight = bridge.invoke('oauth_connect', { provider: 'google' });
    first.emit('close');
    await expect(inFlight).rejects.toBe(CONNECTION_LOST);
    await expect(bridge.invoke('list_sessions')).rejects.toBe(CONNECTION_LOST);
    expect(statuses.at(-1)).toEqual({ state: 'lost', retryInMs: 250, refused: false });

    // The first attempt fails too: the next waits longer.
    vi.advanceTimersByTime(250);
    expect(sockets).toHaveLength(2);
    sockets[1].emit('error');
    sockets[1].emit('close');
    expect(statuses.at(-1)).toEqual({ state: 'lost', retryInMs: 500, refused: false });
    vi.advanceTimersByTime(499);
    expect(sockets).toHaveLength(2);
    vi.advanceTimersByTime(1);
    const third = sockets[2];
    third.emit('open');
    expect(statuses.at(-1)).toEqual({ state: 'open', reconnected: true });
    // The page's listeners are known again before anything else goes out on the new socket.
    expect(third.sent[0]).toMatchObject({
      cmd: 'plugin:event|listen',
      args: { event: 'session:status', handler: 1 },
    });
    const list = bridge.invoke('list_sessions');
    third.ack('list_sessions', []);
    await expect(list).resolves.toEqual([]);
    third.reply({ event: 'session:status', payload: { session_id: 's1', status: 'Closed' } });
    expect(got).toHaveLength(1);

    // After a connection that held, a drop starts again from the shortest pause.
    third.emit('close');
    expect(statuses.at(-1)).toEqual({ state: 'lost', retryInMs: 250, refused: false });
  });

  it('keeps a listener made while the connection is down and registers it once it is back', async () => {
    const { bridge } = droppedPage();
    sockets[0].emit('open');
    sockets[0].emit('close');
    const got: unknown[] = [];
    await bridge.listen('forward:created', (p) => got.push(p));
    vi.advanceTimersByTime(250);
    sockets[1].emit('open');
    expect(sockets[1].sent.map((r) => r.args.event)).toEqual(['forward:created']);
    sockets[1].reply({ event: 'forward:created', payload: { forward_id: 'f' } });
    expect(got).toEqual([{ forward_id: 'f' }]);
  });

  it('says when the program answers but refuses the page, as a new run does', async () => {
    let answers = false;
    const { statuses } = droppedPage(async () => answers);
    sockets[0].emit('open');
    sockets[0].emit('close'); // a drop of an open socket: the program went away
    await vi.advanceTimersByTimeAsync(250);
    answers = true;
    sockets[1].emit('close'); // never opened, and the program answers: a new run
    await vi.advanceTimersByTimeAsync(0);
    expect(statuses.at(-1)).toEqual({ state: 'lost', retryInMs: 500, refused: true });
  });
});

describe('events', () => {
  it('delivers payloads to every live listener of the name, and unlisten stops delivery', async () => {
    const { bridge, socket } = openPage(`/index.html#nuvrel-secret=${SECRET}`);
    socket!.emit('open');
    const first: unknown[] = [];
    const second: unknown[] = [];
    const sub1 = bridge.listen('session:status', (p) => first.push(p));
    const sub2 = bridge.listen('session:status', (p) => second.push(p));
    const listens = socket!.sent.filter((r) => r.cmd === 'plugin:event|listen');
    expect(listens.map((r) => r.args)).toEqual([
      { event: 'session:status', target: { kind: 'Any' }, handler: listens[0].args.handler },
      { event: 'session:status', target: { kind: 'Any' }, handler: listens[1].args.handler },
    ]);
    for (const r of listens) socket!.reply({ id: r.id, ok: r.args.handler });
    const unlisten1 = await sub1;
    await sub2;

    const payload = { session_id: 's1', status: 'Running' };
    socket!.reply({ event: 'session:status', payload });
    socket!.reply({ event: 'session:output', payload: { session_id: 's1', data: [65] } });
    expect(first).toEqual([payload]);
    expect(second).toEqual([payload]);

    unlisten1();
    unlisten1();
    expect(
      socket!.sent.filter((r) => r.cmd === 'plugin:event|unlisten').map((r) => r.args),
    ).toEqual([{ event: 'session:status', eventId: listens[0].args.handler }]);
    socket!.reply({ event: 'session:status', payload: { session_id: 's1', status: 'Closed' } });
    expect(first).toHaveLength(1);
    expect(second).toHaveLength(2);
  });

  it('a subscription released before its registration resolves ends with no live listener', async () => {
    const { bridge, socket } = openPage(`/index.html#nuvrel-secret=${SECRET}`);
    socket!.emit('open');
    const got: unknown[] = [];
    const sub = bridge.listen('forward:created', (p) => got.push(p));
    releaseAll([sub]);
    socket!.ack('plugin:event|listen', 1);
    await sub;
    await flush();
    expect(bridge.registry.count('forward:created')).toBe(0);
    expect(socket!.sent.at(-1)!.cmd).toBe('plugin:event|unlisten');
    socket!.reply({ event: 'forward:created', payload: {} });
    expect(got).toEqual([]);
  });

  it('a refused registration rejects and leaves no handler behind', async () => {
    const { bridge, socket } = openPage(`/index.html#nuvrel-secret=${SECRET}`);
    socket!.emit('open');
    const sub = bridge.listen('menu-event', () => {});
    const req = socket!.sent.at(-1)!;
    socket!.reply({ id: req.id, error: 'event.listen not allowed' });
    await expect(sub).rejects.toBe('event.listen not allowed');
    expect(bridge.registry.count('menu-event')).toBe(0);
  });

  it('a throwing handler does not keep the others from the event', async () => {
    vi.spyOn(console, 'error').mockImplementation(() => {});
    const { bridge, socket } = openPage(`/index.html#nuvrel-secret=${SECRET}`);
    socket!.emit('open');
    const got: unknown[] = [];
    const subs = [
      bridge.listen('tab:removed', () => {
        throw new Error('boom');
      }),
      bridge.listen('tab:removed', (p) => got.push(p)),
    ];
    for (const r of socket!.sent) socket!.reply({ id: r.id, ok: r.args.handler });
    await Promise.all(subs);
    socket!.reply({ event: 'tab:removed', payload: { tabId: 't', targetWindowId: 'mini-1' } });
    expect(got).toEqual([{ tabId: 't', targetWindowId: 'mini-1' }]);
  });
});

describe('terminal output as bytes', () => {
  const frame = (sessionId: string, bytes: number[]) => {
    const id = new TextEncoder().encode(sessionId);
    return new Uint8Array([1, id.length, ...id, ...bytes]).buffer;
  };

  it('a byte frame becomes "session:output" with the session id and the exact bytes', async () => {
    const { bridge, socket } = openPage(`/#nuvrel-secret=${SECRET}`);
    socket!.emit('open');
    const got: { session_id: string; data: number[]; replay?: boolean }[] = [];
    const listening = bridge.listen<{ session_id: string; data: Uint8Array; replay?: boolean }>(
      'session:output',
      (p) =>
        got.push({
          session_id: p.session_id,
          data: [...p.data],
          ...(p.replay && { replay: true }),
        }),
    );
    socket!.ack('plugin:event|listen', 1);
    await listening;
    const id = '0e9a5f3c-8f0e-4c55-a8a2-2f3d1b7c9d10';
    const cases = [[], [0], [255, 0, 10, 13, 27], Array.from({ length: 300 }, (_, i) => i % 256)];
    for (const bytes of cases) socket!.emit('message', frame(id, bytes));
    // Kind 2 is the session's recent output; a frame of another kind or cut short is dropped.
    socket!.emit('message', new Uint8Array([2, 1, 65, 7]).buffer);
    vi.spyOn(console, 'error').mockImplementation(() => {});
    socket!.emit('message', new Uint8Array([3, 1, 65]).buffer);
    socket!.emit('message', new Uint8Array([1, 40, 65]).buffer);
    expect(got).toEqual([
      ...cases.map((data) => ({ session_id: id, data })),
      { session_id: 'A', data: [7], replay: true },
    ]);
  });

  it('flow reports go out as text in order, after anything queued before the socket opened', () => {
    const { bridge, socket } = openPage(`/#nuvrel-secret=${SECRET}`);
    bridge.output.watch('s1', true);
    socket!.emit('open');
    bridge.output.consumed('s1', 4096, 3_000_000.4);
    bridge.output.consumed('s1', 10);
    bridge.output.unwatch('s1');
    bridge.output.watch('s1');
    expect(socket!.sent).toEqual([
      { output: 'watch', session_id: 's1', replay: true },
      { output: 'consumed', session_id: 's1', bytes: 4096, rate: 3_000_000 },
      { output: 'consumed', session_id: 's1', bytes: 10 },
      { output: 'unwatch', session_id: 's1' },
      { output: 'watch', session_id: 's1' },
    ]);
  });
});
