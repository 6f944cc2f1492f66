import { errorText } from './desktop';
import { decodeOutputFrame } from './outputFrame';
import {
  watchReport,
  type ConnectionStatus,
  type EventSink,
  type InvokeArgs,
  type OutputFlow,
  type Transport,
} from './types';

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
  /** Whether the program's server answers plain requests (tells a new run from no program). */
  probe?: () => Promise<boolean>;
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

/** The largest text message the program takes from a page (its WebSocket read limit). */
export const MESSAGE_LIMIT_BYTES = 48 * 1024 * 1024;

const encoder = new TextEncoder();

/** The UTF-8 size of a message text, counted only where it may be near the limit. */
function messageBytes(text: string): number {
  return text.length * 3 <= MESSAGE_LIMIT_BYTES ? text.length : encoder.encode(text).length;
}

const megabytes = (bytes: number) => `${(bytes / (1024 * 1024)).toFixed(1)} MB`;

/** The refusal of a call whose message the program would not take. */
export function tooLargeText(bytes: number): string {
  return `보낼 내용이 너무 큽니다 (${megabytes(bytes)}, 한 번에 최대 ${megabytes(MESSAGE_LIMIT_BYTES)})`;
}

/** Waits before the next attempt after `failures` failed ones in a row. */
export const RECONNECT_DELAYS_MS = [250, 500, 1000, 2000, 4000, 8000];
const retryDelay = (failures: number) =>
  RECONNECT_DELAYS_MS[Math.min(failures, RECONNECT_DELAYS_MS.length) - 1];

/**
 * Serve mode: one WebSocket per page to the local server. Requests carry an id that the reply
 * echoes; events arrive on the same socket. Calls made before the first socket opens are queued
 * and sent in order once it does. When the socket drops (the program restarted, a network blip
 * through a tunnel), calls in flight and calls made meanwhile fail, and the transport connects
 * again by itself with growing pauses; each change goes to the `connection` subscribers.
 */
export function createServeTransport(env: ServeEnv, sink: EventSink): Transport {
  const secret = takeSecret(env);
  if (secret === null) {
    return { call: () => Promise.reject(SECRET_MISSING) };
  }
  const label = labelFromLocation(env.location);
  const scheme = env.location.protocol === 'https:' ? 'wss:' : 'ws:';
  const query = new URLSearchParams({ secret, label });
  const url = `${scheme}//${env.location.host}/ipc?${query.toString()}`;

  const pending = new Map<number, Pending>();
  let queue: string[] | null = []; // calls waiting for the first socket to open
  let socket: SocketLike | null = null;
  let open = false;
  let failures = 0; // attempts in a row that failed or dropped
  let nextId = 1;
  let status: ConnectionStatus = { state: 'connecting' };
  const listeners = new Set<(s: ConnectionStatus) => void>();
  const report = (next: ConnectionStatus) => {
    status = next;
    for (const l of [...listeners]) l(next);
  };

  const onMessage = (ev: { data: unknown }) => {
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
  };

  const connect = () => {
    const ws = env.connect(url);
    socket = ws;
    ws.binaryType = 'arraybuffer';
    ws.addEventListener('open', () => {
      if (socket !== ws) return;
      open = true;
      const reconnected = failures > 0;
      failures = 0;
      const waiting = queue ?? [];
      queue = null;
      for (const text of waiting) ws.send(text);
      report({ state: 'open', reconnected });
    });
    const dropped = () => {
      if (socket !== ws) return;
      socket = null;
      const wasOpen = open;
      open = false;
      queue = null;
      for (const p of pending.values()) p.reject(CONNECTION_LOST);
      pending.clear();
      ws.close();
      failures++;
      const retryInMs = retryDelay(failures);
      setTimeout(connect, retryInMs);
      report({ state: 'lost', retryInMs, refused: false });
      // A server that answers pages but not our socket is a new run of the program, whose secret
      // this page does not hold.
      if (!wasOpen && env.probe)
        void env.probe().then((answers) => {
          if (answers && status.state === 'lost' && socket === null)
            report({ ...status, refused: true });
        });
    };
    ws.addEventListener('close', dropped);
    ws.addEventListener('error', dropped);
    ws.addEventListener('message', onMessage);
  };
  connect();

  const send = (text: string) => {
    if (queue) queue.push(text);
    else socket!.send(text);
  };

  // Flow reports are not calls: no id, no reply; dropped while the connection is down (the
  // views watch again once it is back).
  const flow = (message: Record<string, unknown>) => {
    if (open || queue) send(JSON.stringify(message));
  };
  const output: OutputFlow = {
    watch: (sessionId, replay) => flow(watchReport(sessionId, replay)),
    unwatch: (sessionId) => flow({ output: 'unwatch', session_id: sessionId }),
    handOver: (sessionId) => flow({ output: 'handover', session_id: sessionId }),
    consumed: (sessionId, bytes, rate) =>
      flow(
        rate === undefined
          ? { output: 'consumed', session_id: sessionId, bytes }
          : { output: 'consumed', session_id: sessionId, bytes, rate: Math.round(rate) },
      ),
  };

  return {
    output,
    call(cmd: string, args: InvokeArgs) {
      if (!open && !queue) return Promise.reject(CONNECTION_LOST);
      const id = nextId++;
      const text = JSON.stringify({ id, cmd, args });
      const bytes = messageBytes(text);
      if (bytes > MESSAGE_LIMIT_BYTES) return Promise.reject(tooLargeText(bytes));
      return new Promise((resolve, reject) => {
        pending.set(id, { resolve, reject });
        send(text);
      });
    },
    connection: {
      current: () => status,
      subscribe(listener) {
        listeners.add(listener);
        return () => listeners.delete(listener);
      },
    },
  };
}
