// The main thread's side of the socket worker: looks like a WebSocket to the serve transport.
// When the worker says something waits, it asks for it, and hands each batch on in order.
// It asks for the next batch once the last one has been handed on, in the same task: an idle
// page has always asked, so a key's echo is posted to it at once; a page busy with a flood's
// batch (the emulators parse it in that task) gets what came meanwhile in one piece, joined by
// the worker, as soon as it is done. It does not wait for the next frame to ask: the bytes
// would sit in the worker, counted against the page's window but out of its emulators' reach,
// and an emulator that parses faster than a frame comes waits for them idle.

import type { RelayItem } from './socketRelay';
import type { SocketLike } from './serve';
import type { WorkerRequest } from './socket.worker';

/** What the page needs of a Worker (lets tests hand in a fake). */
export interface WorkerLike {
  postMessage(message: WorkerRequest): void;
  addEventListener(type: 'message', listener: (ev: { data: RelayItem[] | null }) => void): void;
  addEventListener(type: 'error', listener: () => void): void;
}

type Listener = (ev: { data: unknown }) => void;

export function workerSocket(worker: WorkerLike, url: string): SocketLike {
  const listeners: Record<RelayItem['kind'], Listener[]> = {
    open: [],
    close: [],
    error: [],
    message: [],
  };
  const fire = (kind: RelayItem['kind'], data?: unknown) => {
    for (const l of listeners[kind]) l({ data });
  };
  const take = () => worker.postMessage({ kind: 'take' });
  worker.addEventListener('message', (ev) => {
    try {
      for (const item of ev.data ?? [])
        fire(item.kind, item.kind === 'message' ? item.data : undefined);
    } finally {
      take();
    }
  });
  // A worker that fails to start is a socket that never opens.
  worker.addEventListener('error', () => {
    fire('error');
    fire('close');
  });
  worker.postMessage({ kind: 'connect', url });
  take();
  return {
    send: (text) => worker.postMessage({ kind: 'send', text }),
    close: () => worker.postMessage({ kind: 'close' }),
    addEventListener(type: RelayItem['kind'], listener: Listener) {
      listeners[type].push(listener);
    },
  } as SocketLike;
}

/** The page's socket worker, or null where workers are not available. */
export function startSocketWorker(): WorkerLike | null {
  if (typeof Worker !== 'function') return null;
  return new Worker(new URL('./socket.worker.ts', import.meta.url), {
    type: 'module',
  }) as unknown as WorkerLike;
}
