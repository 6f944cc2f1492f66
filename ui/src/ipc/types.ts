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
}

/**
 * What the page tells the native side about a session's terminal output: that a view shows
 * it, and how many of its bytes the emulator has taken. The native side keeps at most a
 * window of each watched session's output unconsumed.
 */
export interface OutputFlow {
  watch(sessionId: string): void;
  unwatch(sessionId: string): void;
  consumed(sessionId: string, bytes: number): void;
}

/** Hands an event that reached this page to its local subscribers. */
export type EventSink = (name: string, payload: unknown) => void;
