// Terminal output goes to the views of its own session: one subscription to "session:output"
// for the whole page, and a lookup by session id, instead of every view reading every chunk.
// The router also tells the native side which sessions this page shows and how much of their
// output the emulators have taken (and how fast they draw): the core keeps at most a window of
// it in flight, and sends a session's output only to the pages that show it.
//
// A view that starts showing a session (a new tab, a tab after a reload, a second view of it
// such as a split pane) asks for the session's recent output, which the core keeps: the core
// sends it once, ahead of everything that follows, so the view draws the screen so far and then
// the live output, with nothing twice. Views already showing the session take no part in it.

import * as api from '../api';
import { connection, outputFlow } from '../ipc';
import type { ConnectionEvents, OutputFlow, UnlistenFn } from '../ipc/types';

/**
 * Takes one chunk of a session's output. `onConsumed`, when given, is to be called with the
 * chunk's byte count once the emulator has taken it, and the rate (bytes per second) the
 * emulator has been drawing at, when known. `replay` marks the session's recent output that
 * the view asked for when it attached.
 */
export type OutputSink = (
  data: Uint8Array,
  onConsumed?: (bytes: number, rate?: number) => void,
  replay?: boolean,
) => void;

export interface OutputEvent {
  session_id: string;
  data: ArrayLike<number>;
  /** The session's recent output, sent once after a watch that asked for it. */
  replay?: boolean;
}

/** Subscribes a handler to the page's output events; resolves to its release. */
export type OutputSource = (handler: (event: OutputEvent) => void) => Promise<UnlistenFn>;

export interface AttachOptions {
  /**
   * The view draws the session's recent output before its live output (default). A view that
   * was handed a screen of its own (a torn-off tab) does not: `'handed'` draws, in its place,
   * what came after the screen the other page handed over, which this page never saw.
   */
  replay?: boolean | 'handed';
}

function toBytes(data: ArrayLike<number>): Uint8Array {
  return data instanceof Uint8Array ? data : Uint8Array.from(data);
}

/** A view attached to a session; `awaits` is the recent output it waits for (by number). */
interface Attached {
  sink: OutputSink;
  awaits: number | null;
}

export class OutputRouter {
  private readonly sinks = new Map<string, Set<Attached>>();
  private subscription: Promise<UnlistenFn> | null = null;
  /**
   * The recent outputs asked for and come, by session, numbered in order (the core answers
   * watches in order). A view takes the one it asked for; live output reaches it after that.
   */
  private readonly replays = new Map<string, { asked: number; came: number }>();
  /** Consumption not yet reported, by session: what one task of the emulators took goes in one report. */
  private readonly unreported = new Map<string, { bytes: number; rate?: number }>();

  private connectionWatched = false;

  constructor(
    private readonly source: OutputSource,
    private readonly flow: () => OutputFlow = outputFlow,
    private readonly link: () => ConnectionEvents = connection,
  ) {}

  /** Starts taking the page's output events; kept for the page's life. */
  start(): void {
    this.subscription ??= this.source((event) => this.deliver(event));
    if (this.connectionWatched) return;
    this.connectionWatched = true;
    // Recent output asked for on a connection that dropped never comes; the views ask again.
    this.link().subscribe((status) => {
      if (status.state !== 'lost') return;
      this.replays.clear();
      for (const set of this.sinks.values()) for (const a of set) a.awaits = null;
    });
  }

  /** Routes the session's output to `sink` until the returned release is called. */
  attach(sessionId: string, sink: OutputSink, options: AttachOptions = {}): () => void {
    this.start();
    let set = this.sinks.get(sessionId);
    const first = !set;
    if (!set) {
      set = new Set();
      this.sinks.set(sessionId, set);
    }
    const attached: Attached = { sink, awaits: null };
    const replay = options.replay ?? true;
    if (replay) {
      const r = this.replays.get(sessionId) ?? { asked: 0, came: 0 };
      r.asked++;
      this.replays.set(sessionId, r);
      attached.awaits = r.asked;
      this.flow().watch(sessionId, replay);
    } else if (first) {
      this.flow().watch(sessionId, false);
    }
    set.add(attached);
    let live = true;
    return () => {
      if (!live) return;
      live = false;
      const current = this.sinks.get(sessionId);
      current?.delete(attached);
      if (current?.size === 0) {
        this.sinks.delete(sessionId);
        this.flow().unwatch(sessionId);
      }
    };
  }

  /**
   * Hands one chunk to the views of its session: recent output to the view that asked for it,
   * live output to every view not waiting for its recent output. A live chunk counts as consumed
   * once every view it went to has taken it; the recent output is not counted (the core counts
   * a page's window from its watch on).
   */
  deliver(event: OutputEvent): void {
    const sessionId = event.session_id;
    const set = this.sinks.get(sessionId);
    if (event.replay) {
      const r = this.replays.get(sessionId);
      if (!r || r.came >= r.asked) return; // asked for by nobody
      const number = ++r.came;
      if (r.came === r.asked) this.replays.delete(sessionId);
      if (!set) return;
      const bytes = toBytes(event.data);
      for (const a of [...set]) {
        if (a.awaits !== number) continue;
        a.awaits = null;
        a.sink(bytes, undefined, true);
      }
      return;
    }
    if (!set) return;
    // Views still waiting for their recent output find this chunk in it.
    const sinks = [...set].filter((a) => a.awaits === null).map((a) => a.sink);
    if (sinks.length === 0) return;
    const bytes = toBytes(event.data);
    let waiting = sinks.length;
    let slowest: number | undefined;
    const taken = (_bytes: number, rate?: number) => {
      if (rate !== undefined) slowest = slowest === undefined ? rate : Math.min(slowest, rate);
      if (--waiting === 0) this.report(sessionId, bytes.length, slowest);
    };
    for (const sink of sinks) sink(bytes, taken);
  }

  private report(sessionId: string, bytes: number, rate: number | undefined): void {
    const due = this.unreported.get(sessionId);
    if (due) {
      due.bytes += bytes;
      if (rate !== undefined) due.rate = rate;
      return;
    }
    this.unreported.set(sessionId, { bytes, rate });
    queueMicrotask(() => {
      const { bytes: taken, rate: latest } = this.unreported.get(sessionId)!;
      this.unreported.delete(sessionId);
      this.flow().consumed(sessionId, taken, latest);
    });
  }

  /**
   * This page's screen of the session goes to another page (a torn-off tab): called as the
   * screen is taken, so that the other page gets what this page's views take after it.
   */
  handOver(sessionId: string): void {
    this.flow().handOver?.(sessionId);
  }

  /** Number of sessions with at least one view attached. */
  get sessionCount(): number {
    return this.sinks.size;
  }
}

/** The page's router, fed by the core's "session:output" events. */
export const sessionOutput = new OutputRouter((handler) => api.onSessionOutput(handler));
