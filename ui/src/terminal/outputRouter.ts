// Terminal output goes to the views of its own session: one subscription to "session:output"
// for the whole page, and a lookup by session id, instead of every view reading every chunk.
// The router also tells the native side which sessions this page shows and how much of their
// output the emulators have taken: the core keeps at most a window of it in flight.

import * as api from '../api';
import { outputFlow } from '../ipc';
import type { OutputFlow, UnlistenFn } from '../ipc/types';

/**
 * Takes one chunk of a session's output. `onConsumed`, when given, is to be called with the
 * chunk's byte count once the emulator has taken it.
 */
export type OutputSink = (data: Uint8Array, onConsumed?: (bytes: number) => void) => void;

export interface OutputEvent {
  session_id: string;
  data: ArrayLike<number>;
}

/** Subscribes a handler to the page's output events; resolves to its release. */
export type OutputSource = (handler: (event: OutputEvent) => void) => Promise<UnlistenFn>;

function toBytes(data: ArrayLike<number>): Uint8Array {
  return data instanceof Uint8Array ? data : Uint8Array.from(data);
}

export class OutputRouter {
  private readonly sinks = new Map<string, Set<OutputSink>>();
  private subscription: Promise<UnlistenFn> | null = null;

  constructor(
    private readonly source: OutputSource,
    private readonly flow: () => OutputFlow = outputFlow,
  ) {}

  /** Routes the session's output to `sink` until the returned release is called. */
  attach(sessionId: string, sink: OutputSink): () => void {
    let set = this.sinks.get(sessionId);
    if (!set) {
      set = new Set();
      this.sinks.set(sessionId, set);
      this.flow().watch(sessionId);
    }
    set.add(sink);
    this.subscription ??= this.source((event) => this.deliver(event));
    let attached = true;
    return () => {
      if (!attached) return;
      attached = false;
      const current = this.sinks.get(sessionId);
      current?.delete(sink);
      if (current?.size === 0) {
        this.sinks.delete(sessionId);
        this.flow().unwatch(sessionId);
      }
      if (this.sinks.size === 0 && this.subscription) {
        api.releaseAll([this.subscription]);
        this.subscription = null;
      }
    };
  }

  /**
   * Hands one chunk to every view of its session; a chunk of no shown session is dropped. The
   * chunk counts as consumed once every view's emulator has taken it.
   */
  deliver(event: OutputEvent): void {
    const sessionId = event.session_id;
    const set = this.sinks.get(sessionId);
    if (!set) return;
    const bytes = toBytes(event.data);
    const sinks = [...set];
    let waiting = sinks.length;
    const taken = () => {
      if (--waiting === 0) this.flow().consumed(sessionId, bytes.length);
    };
    for (const sink of sinks) sink(bytes, taken);
  }

  /** Number of sessions with at least one view attached. */
  get sessionCount(): number {
    return this.sinks.size;
  }
}

/** The page's router, fed by the core's "session:output" events. */
export const sessionOutput = new OutputRouter((handler) => api.onSessionOutput(handler));
