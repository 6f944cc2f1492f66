// The main thread's side of the socket worker: looks like a WebSocket to the serve transport.
// When the worker says something waits, it asks for it, and hands each batch on in order.
// An idle page has always asked for what comes next, so a key's echo is posted to it at once.
// After a batch of a flood's output it asks again only when the page starts its next frame:
// the emulators parse a batch in the task that brings it, the frame draws it, and what came
// meanwhile arrives in one piece as that frame ends.

import { nextFrame, type FrameScheduler } from './nextFrame';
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

/** A batch with this much output is a flood's: the next is asked for at the next frame. */
export const FLOOD_BATCH_BYTES = 4 * 1024;
function outputBytes(items: RelayItem[]): number {
  let n = 0;
  for (const item of items)
    if (item.kind === 'message' && item.data instanceof ArrayBuffer) n += item.data.byteLength;
  return n;
}

export function workerSocket(
  worker: WorkerLike,
  url: string,
  atFrame: FrameScheduler = nextFrame,
): SocketLike {
  const listeners: Record<RelayItem['kind'], Listener[]> = {
    open: [],
    close: [],
    error: [],
    message: [],
  };
  const fire = (kind: RelayItem['kind'], data?: unknown) => {
    for (const l of listeners[kind]) l({ data });
  };
  let drawing = false; // a flood's batch was handed on, and the next frame has not started
  let waiting = false; // the worker has something, to be taken when that frame starts
  const take = () => worker.postMessage({ kind: 'take' });
  const frameStarted = () => {
    drawing = false;
    if (waiting) {
      waiting = false;
      take();
    }
  };
  worker.addEventListener('message', (ev) => {
    if (ev.data === null) {
      if (drawing) waiting = true;
      else take();
      return;
    }
    const flood = outputBytes(ev.data) >= FLOOD_BATCH_BYTES;
    if (flood && !drawing) {
      drawing = true;
      atFrame(frameStarted);
    } else if (!flood && !drawing) {
      // Idle: the next thing (a key's echo) is asked for now and comes without a notice first.
      take();
    }
    for (const item of ev.data) fire(item.kind, item.kind === 'message' ? item.data : undefined);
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
