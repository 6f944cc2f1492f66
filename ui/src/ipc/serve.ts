import { errorText } from './desktop';
import { decodeOutputFrame } from './outputFrame';
import type { EventSink, InvokeArgs, OutputFlow, Transport } from './types';

export { decodeOutputFrame, OUTPUT_FRAME, REPLAY_FRAME } from './outputFrame';

export const SECRET_KEY = 'nuvrel-secret';
export const CONNECTION_LOST = 'IPC 연결이 끊어졌습니다';
export const SECRET_MISSING = 'IPC 인증 정보가 없습니다';

/** What the serve transport needs of a WebSocket (lets tests hand in a fake). */
export interface SocketLike {
  binaryType?: string;
  send(data: string): void;
  close(): void;
  addEventListener(type: 'open' | 'close' | 'error', listener: () => void): void;
  addEventListener(type: 'message', listener: (ev: { data: unknown }) => void): void;
}

export type SocketFactory = (url: string) => SocketLike;

export interface ServeEnv {
  location: Pick<Location, 'protocol' | 'host' | 'pathname' | 'search' | 'hash'>;
  history: Pick<History, 'replaceState' | 'state'>;
  storage: Pick<Storage, 'getItem' | 'setItem'>;
  connect: SocketFactory;
}

// The server writes its secret in lower-case hex; anything else is not ours.
const SECRET_RE = /^[0-9a-f]{64}$/;

/**
 * The page URL carries the run's secret once, in the fragment. Take it into
 * session storage and drop the fragment at once, so it does not linger in the
 * address bar, in history or in anything that copies the URL.
 */
export function takeSecret(env: Pick<ServeEnv, 'location' | 'history' | 'storage'>): string | null {
  const { location, history, storage } = env;
  const fragment = new URLSearchParams(location.hash.replace(/^#/, ''));
  const offered = fragment.get(SECRET_KEY);
  if (offered !== null) {
    if (SECRET_RE.test(offered)) storage.setItem(SECRET_KEY, offered);
    history.replaceState(history.state, '', location.pathname + location.search);
  }
  const kept = storage.getItem(SECRET_KEY);
  return kept !== null && SECRET_RE.test(kept) ? kept : null;
}

/** The window this page belongs to: a mini window names itself in the query, the main page does not. */
export function labelFromLocation(location: Pick<Location, 'search'>): string {
  return new URLSearchParams(location.search).get('label') || 'main';
}

interface Pending {
  resolve(value: unknown): void;
  reject(reason: string): void;
}

/**
 * Serve mode: one WebSocket per page to the local server. Requests carry an
 * id that the reply echoes; events arrive on the same socket. Calls made
 * before the socket opens are queued and sent in order once it does.
 */
export function createServeTransport(env: ServeEnv, sink: EventSink): Transport {
  const secret = takeSecret(env);
  if (secret === null) {
    return { call: () => Promise.reject(SECRET_MISSING) };
  }
  const label = labelFromLocation(env.location);
  const scheme = env.location.protocol === 'https:' ? 'wss:' : 'ws:';
  const query = new URLSearchParams({ secret, label });
  const socket = env.connect(`${scheme}//${env.location.host}/ipc?${query.toString()}`);
  socket.binaryType = 'arraybuffer';

  const pending = new Map<number, Pending>();
  let queue: string[] | null = [];
  let closed = false;
  let nextId = 1;

  socket.addEventListener('open', () => {
    const waiting = queue ?? [];
    queue = null;
    for (const text of waiting) socket.send(text);
  });

  const fail = () => {
    if (closed) return;
    closed = true;
    queue = null;
    for (const p of pending.values()) p.reject(CONNECTION_LOST);
    pending.clear();
  };
  socket.addEventListener('close', fail);
  socket.addEventListener('error', fail);

  socket.addEventListener('message', (ev) => {
    if (ev.data instanceof ArrayBuffer) {
      const output = decodeOutputFrame(ev.data);
      if (output) sink('session:output', output);
      else console.error('IPC: unreadable byte frame');
      return;
    }
    let msg: unknown;
    try {
      msg = JSON.parse(String(ev.data));
    } catch {
      console.error('IPC: unreadable message:', ev.data);
      return;
    }
    if (msg === null || typeof msg !== 'object') return;
    const m = msg as {
      id?: unknown;
      ok?: unknown;
      error?: unknown;
      event?: unknown;
      payload?: unknown;
    };
    if (typeof m.event === 'string') {
      sink(m.event, m.payload ?? null);
      return;
    }
    if (typeof m.id !== 'number') return;
    const p = pending.get(m.id);
    if (!p) return;
    pending.delete(m.id);
    if ('error' in m) p.reject(errorText(m.error));
    else p.resolve(m.ok ?? null);
  });

  // Flow reports are not calls: no id, no reply, dropped before the socket is open only when
  // the page closes first.
  const report = (message: Record<string, unknown>) => {
    if (closed) return;
    const text = JSON.stringify(message);
    if (queue) queue.push(text);
    else socket.send(text);
  };
  const output: OutputFlow = {
    watch: (sessionId, replay) =>
      report(
        replay
          ? { output: 'watch', session_id: sessionId, replay: true }
          : { output: 'watch', session_id: sessionId },
      ),
    unwatch: (sessionId) => report({ output: 'unwatch', session_id: sessionId }),
    consumed: (sessionId, bytes, rate) =>
      report(
        rate === undefined
          ? { output: 'consumed', session_id: sessionId, bytes }
          : { output: 'consumed', session_id: sessionId, bytes, rate: Math.round(rate) },
      ),
  };

  return {
    output,
    call(cmd: string, args: InvokeArgs) {
      if (closed) return Promise.reject(CONNECTION_LOST);
      const id = nextId++;
      return new Promise((resolve, reject) => {
        const text = JSON.stringify({ id, cmd, args });
        pending.set(id, { resolve, reject });
        if (queue) queue.push(text);
        else socket.send(text);
      });
    },
  };
}
