// The emulator drops output once more than about 50 MB wait in its write
// queue, and the core has no way to slow a session down. So the view keeps at
// most a bounded amount in the emulator and holds the rest itself: a burst
// costs memory for a moment but never loses bytes.

export type WriteSink = (data: Uint8Array, done: () => void) => void;

interface Pending {
  data: Uint8Array;
  done?: () => void;
}

export const DEFAULT_IN_FLIGHT_LIMIT = 4 * 1024 * 1024;

export class OutputPump {
  private readonly queue: Pending[] = [];
  private head = 0;
  private inFlight = 0;
  private closed = false;

  constructor(
    private readonly sink: WriteSink,
    private readonly limit = DEFAULT_IN_FLIGHT_LIMIT,
  ) {}

  /** Bytes handed to the sink whose write has not finished yet. */
  get pending(): number {
    return this.inFlight;
  }

  /** Bytes held back, not yet handed to the sink. */
  get queued(): number {
    let n = 0;
    for (let i = this.head; i < this.queue.length; i++) n += this.queue[i].data.length;
    return n;
  }

  /**
   * Hands `data` on in order; `done` runs once the sink has finished with it (never after
   * close). Empty data with a `done` is a marker: it runs after everything pushed before it.
   */
  push(data: Uint8Array, done?: () => void): void {
    if (this.closed || (data.length === 0 && !done)) return;
    if (this.head === this.queue.length && this.inFlight < this.limit) {
      this.send({ data, done });
      return;
    }
    this.queue.push({ data, done });
    this.drain();
  }

  /** Drops what is held back; writes already handed over finish on their own. */
  close(): void {
    this.closed = true;
    this.queue.length = 0;
    this.head = 0;
  }

  private send({ data, done }: Pending): void {
    this.inFlight += data.length;
    this.sink(data, () => {
      this.inFlight -= data.length;
      if (!this.closed) done?.();
      this.drain();
    });
  }

  private drain(): void {
    while (!this.closed && this.head < this.queue.length && this.inFlight < this.limit) {
      const next = this.queue[this.head];
      this.queue[this.head++] = undefined as unknown as Pending;
      this.send(next);
    }
    if (this.head === this.queue.length) {
      this.queue.length = 0;
      this.head = 0;
    } else if (this.head > 1024) {
      this.queue.splice(0, this.head);
      this.head = 0;
    }
  }
}
