// The main thread's side of the socket worker: looks like a WebSocket to the serve transport,
// and hands on each batch the worker sends in order before asking for the next.

import type { RelayItem } from './socketRelay';
import type { SocketLike } from './serve';
import type { WorkerRequest } from './socket.worker';

/** What the page needs of a Worker (lets tests hand in a fake). */
export interface WorkerLike {
  postMessage(message: WorkerRequest): void;
  addEventListener(type: 'message', listener: (ev: { data: RelayItem[] }) => void): void;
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
  worker.addEventListener('message', (ev) => {
    try {
      for (const item of ev.data) fire(item.kind, item.kind === 'message' ? item.data : undefined);
    } finally {
      worker.postMessage({ kind: 'taken' });
    }
  });
  // A worker that fails to start is a socket that never opens.
  worker.addEventListener('error', () => {
    fire('error');
    fire('close');
  });
  worker.postMessage({ kind: 'connect', url });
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
