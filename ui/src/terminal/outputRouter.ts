// Terminal output goes to the views of its own session: one subscription to "session:output"
// for the whole page, and a lookup by session id, instead of every view reading every chunk.
// The router also tells the native side which sessions this page shows and how much of their
// output the emulators have taken: the core keeps at most a window of it in flight.
//
// A new session's first output (its prompt) can arrive before the page has a view of it: the
// core starts the session before the reply to the creating command is sent, and the view
// mounts a render later. Output of a session this page has never shown is therefore kept for
// a while, within bounds, and handed to its first view.
//
// A session that ran before the page loaded (a reload) has its first view draw the core's tail
// of its output instead: the core sends it as one "session:replay" event on the same ordered
// path as the output, so the chunks that come before it are in it and are not drawn twice.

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

/** Output of a session no view has shown yet. */
interface EarlyOutput {
  chunks: Uint8Array[];
  bytes: number;
  since: number;
  /** A chunk was dropped: later ones are too, so what is kept has no gap. */
  full: boolean;
}

/** Bounds of what is kept for sessions without a view. */
export interface EarlyLimits {
  /** Bytes kept per session; the rest is dropped (the start of a screen is kept). */
  bytes: number;
  /** Sessions kept at once; the oldest is dropped for a newer one. */
  sessions: number;
  /** How long a session's output waits for a view, in ms. */
  ageMs: number;
}

/** How the page asks the core for the tail of a session's output, and hears it. */
export interface ReplayChannel {
  source: OutputSource;
  ask: (sessionId: string) => Promise<unknown>;
}

export const EARLY_LIMITS: EarlyLimits = { bytes: 256 * 1024, sessions: 8, ageMs: 10_000 };

export class OutputRouter {
  private readonly sinks = new Map<string, Set<OutputSink>>();
  private subscription: Promise<UnlistenFn> | null = null;
  /**
   * Sessions whose early output is settled: shown here, or kept too long or pushed out. Their
   * unshown output is not kept, so what a first view gets always starts at the beginning.
   */
  private readonly settled = new Set<string>();
  private readonly early = new Map<string, EarlyOutput>();
  /** Sessions that ran before this page loaded and have had no view here yet. */
  private readonly restored = new Set<string>();
  /** Sessions whose view waits for the core's tail of their output. */
  private readonly awaitingReplay = new Set<string>();
  private replaySubscription: Promise<UnlistenFn> | null = null;

  constructor(
    private readonly source: OutputSource,
    private readonly flow: () => OutputFlow = outputFlow,
    private readonly limits: EarlyLimits = EARLY_LIMITS,
    private readonly now: () => number = Date.now,
    private readonly replay: ReplayChannel | null = null,
  ) {}

  /**
   * Starts taking the page's output events; kept for the page's life, so a session created
   * while no view is open still has its first output when its view comes.
   */
  start(): void {
    this.subscription ??= this.source((event) => this.deliver(event));
  }

  /**
   * Sessions that were running when this page loaded: the first view of each draws what the
   * core kept of its output, then what follows.
   */
  restore(sessionIds: readonly string[]): void {
    if (!this.replay) return;
    this.replaySubscription ??= this.replay.source((event) => this.takeReplay(event));
    for (const id of sessionIds)
      if (!this.sinks.has(id) && !this.settled.has(id)) this.restored.add(id);
  }

  /** Routes the session's output to `sink` until the returned release is called. */
  attach(sessionId: string, sink: OutputSink): () => void {
    this.start();
    let set = this.sinks.get(sessionId);
    if (!set) {
      set = new Set();
      this.sinks.set(sessionId, set);
      this.flow().watch(sessionId);
    }
    set.add(sink);
    if (this.restored.delete(sessionId)) this.askReplay(sessionId);
    else this.replayEarly(sessionId, sink);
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
    };
  }

  /**
   * Hands one chunk to every view of its session. The chunk counts as consumed once every
   * view's emulator has taken it. A chunk of a session without a view is kept for its first
   * view until the session is settled, dropped after.
   */
  deliver(event: OutputEvent): void {
    const sessionId = event.session_id;
    const set = this.sinks.get(sessionId);
    if (!set) {
      if (!this.settled.has(sessionId)) this.keepEarly(sessionId, toBytes(event.data));
      return;
    }
    const bytes = toBytes(event.data);
    if (this.awaitingReplay.has(sessionId)) {
      // Sent before the tail was taken, so it is in the tail.
      this.flow().consumed(sessionId, bytes.length);
      return;
    }
    const sinks = [...set];
    let waiting = sinks.length;
    const taken = () => {
      if (--waiting === 0) this.flow().consumed(sessionId, bytes.length);
    };
    for (const sink of sinks) sink(bytes, taken);
  }

  private keepEarly(sessionId: string, bytes: Uint8Array): void {
    this.dropStaleEarly();
    let kept = this.early.get(sessionId);
    if (!kept) {
      if (this.early.size >= this.limits.sessions) {
        const oldest = this.early.keys().next().value;
        if (oldest !== undefined) this.settle(oldest);
      }
      kept = { chunks: [], bytes: 0, since: this.now(), full: false };
      this.early.set(sessionId, kept);
    }
    if (kept.full || kept.bytes + bytes.length > this.limits.bytes) {
      kept.full = true;
      return;
    }
    kept.chunks.push(bytes);
    kept.bytes += bytes.length;
  }

  private dropStaleEarly(): void {
    const cutoff = this.now() - this.limits.ageMs;
    for (const [id, kept] of this.early) if (kept.since < cutoff) this.settle(id);
  }

  private settle(sessionId: string): void {
    this.early.delete(sessionId);
    this.settled.add(sessionId);
  }

  /**
   * Hands what came before the first view to it. Not reported as consumed: the native side
   * counts a page's window from the moment the page watches.
   */
  private replayEarly(sessionId: string, sink: OutputSink): void {
    this.dropStaleEarly();
    const kept = this.early.get(sessionId);
    this.settle(sessionId);
    for (const chunk of kept?.chunks ?? []) sink(chunk);
  }

  /** Output kept before the view is in the tail too: dropped, so it is not drawn twice. */
  private askReplay(sessionId: string): void {
    this.early.delete(sessionId);
    this.settled.add(sessionId);
    this.awaitingReplay.add(sessionId);
    const { replay, replaySubscription } = this;
    if (!replay || !replaySubscription) return;
    // Asked once the page hears the answer.
    replaySubscription
      .then(() => replay.ask(sessionId))
      .catch((e) => {
        console.error('세션 화면 복원 실패:', e);
        this.awaitingReplay.delete(sessionId);
      });
  }

  /** The tail goes to the views waiting for it (not counted: it is not in the page's window). */
  private takeReplay(event: OutputEvent): void {
    const sessionId = event.session_id;
    if (!this.awaitingReplay.delete(sessionId)) return;
    const bytes = toBytes(event.data);
    for (const sink of this.sinks.get(sessionId) ?? []) sink(bytes);
  }

  /** Number of sessions with at least one view attached. */
  get sessionCount(): number {
    return this.sinks.size;
  }
}

/** The page's router, fed by the core's "session:output" events. */
export const sessionOutput = new OutputRouter(
  (handler) => api.onSessionOutput(handler),
  outputFlow,
  EARLY_LIMITS,
  Date.now,
  {
    source: (handler) => api.onSessionReplay(handler),
    ask: (sessionId) => api.replaySession(sessionId),
  },
);
