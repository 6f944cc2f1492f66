/** Arguments of one command: a plain JSON object keyed by name. */
export type InvokeArgs = Record<string, unknown>;

/** Removes one event subscription; safe to call more than once. */
export type UnlistenFn = () => void;

export type EventHandler<T> = (payload: T) => void;

/**
 * One way of reaching the native side. A transport sends one command and
 * settles with its reply value, or rejects with the native error text
 * (a plain string, passed on unchanged).
 */
export interface Transport {
  call(cmd: string, args: InvokeArgs): Promise<unknown>;
  /** Flow control of terminal output, where the transport has it. */
  readonly output?: OutputFlow;
  /** The state of a connection that can drop; a transport without one is always open. */
  readonly connection?: ConnectionEvents;
}

/**
 * The page's connection to the program. "lost": calls fail until it is open again, which the
 * transport tries by itself in `retryInMs`; `refused` when the program's server answers but
 * refuses this page (a new run of the program, whose secret the page does not hold).
 * "open" after a loss is `reconnected`: what the page holds of the program's state is stale.
 */
export type ConnectionStatus =
  | { state: 'connecting' }
  | { state: 'open'; reconnected: boolean }
  | { state: 'lost'; retryInMs: number; refused: boolean };

export interface ConnectionEvents {
  current(): ConnectionStatus;
  /** Calls `listener` at each change; returns its release. */
  subscribe(listener: (status: ConnectionStatus) => void): () => void;
}

/**
 * What the page tells the native side about a session's terminal output: that a view shows
 * it (and whether it wants the session's recent output first), and how many of its bytes the
 * emulator has taken and how fast (bytes per second) it has been drawing them. The native side
 * sends a session's output only to the pages that watch it, and keeps at most a window of it
 * unconsumed, about 100 ms of the drawing rate.
 */
export interface OutputFlow {
  /**
   * `'handed'`: the view was handed a screen of the session by another page (a torn-off tab);
   * it gets, as its recent output, what came after the screen that page handed over.
   */
  watch(sessionId: string, replay?: boolean | 'handed'): void;
  unwatch(sessionId: string): void;
  consumed(sessionId: string, bytes: number, rate?: number): void;
  /** This page hands its screen of the session to another page: what it has taken so far. */
  handOver?(sessionId: string): void;
}

/** The watch report of a view (see OutputFlow.watch). */
export function watchReport(sessionId: string, replay?: boolean | 'handed') {
  if (replay === 'handed') return { output: 'watch', session_id: sessionId, handed: true } as const;
  return replay
    ? ({ output: 'watch', session_id: sessionId, replay: true } as const)
    : ({ output: 'watch', session_id: sessionId } as const);
}

/** Hands an event that reached this page to its local subscribers. */
export type EventSink = (name: string, payload: unknown) => void;
