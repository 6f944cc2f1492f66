// Output of a view on its way to the emulator. While the emulator has little queued, output
// goes to it at once: an echo is drawn without waiting for a frame, and a flood never leaves
// the emulator idle between frames. While it has a backlog, what arrives waits and goes as one
// write when the emulator has worked its backlog down or at the next frame: the emulator then
// parses one large piece in one go instead of many small ones, each with its own callback and
// scheduling and a frame drawn between them, which is what keeps a flood from starving it.

import { nextFrame, type FrameScheduler } from '../ipc/nextFrame';

export type BatchSink = (data: Uint8Array, done?: () => void) => void;

/**
 * Below this many bytes queued in the emulator, output goes to it at once: about what an idle
 * emulator has when an echo comes. Any more and output waits to go as one write: a flood fed
 * to the emulator read by read costs the page more than it draws.
 */
export const LOW_WATER_BYTES = 4 * 1024;

interface Waiting {
  data: Uint8Array;
  done?: () => void;
}

export class FrameBatch {
  private waiting: Waiting[] = [];
  private scheduled = false;
  private closed = false;

  constructor(
    private readonly sink: BatchSink,
    private readonly schedule: FrameScheduler = nextFrame,
    /** Bytes handed to the emulator and not yet parsed; without it, everything waits a frame. */
    private readonly queued: () => number = () => Infinity,
  ) {}

  /**
   * Hands `data` on at once while the emulator has little queued, else keeps it for later;
   * `done` runs once the sink has finished with the write that holds it.
   */
  push(data: Uint8Array, done?: () => void): void {
    if (this.closed) return;
    this.waiting.push({ data, done });
    if (this.queued() < LOW_WATER_BYTES) {
      this.flush();
      return;
    }
    if (this.scheduled) return;
    this.scheduled = true;
    this.schedule(() => {
      this.scheduled = false;
      this.flush();
    });
  }

  /** The emulator finished a write: what waits goes on once its backlog is low. */
  drained(): void {
    if (this.waiting.length > 0 && this.queued() < LOW_WATER_BYTES) this.flush();
  }

  /** Drops what waits. */
  close(): void {
    this.closed = true;
    this.waiting = [];
  }

  private flush(): void {
    if (this.closed || this.waiting.length === 0) return;
    const waiting = this.waiting;
    this.waiting = [];
    const dones = waiting.flatMap((w) => (w.done ? [w.done] : []));
    this.sink(
      join(waiting.map((w) => w.data)),
      dones.length > 0 ? () => dones.forEach((d) => d()) : undefined,
    );
  }
}

function join(chunks: Uint8Array[]): Uint8Array {
  if (chunks.length === 1) return chunks[0];
  let length = 0;
  for (const c of chunks) length += c.length;
  const out = new Uint8Array(length);
  let at = 0;
  for (const c of chunks) {
    out.set(c, at);
    at += c.length;
  }
  return out;
}
