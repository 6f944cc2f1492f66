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
}

/** Hands an event that reached this page to its local subscribers. */
export type EventSink = (name: string, payload: unknown) => void;
