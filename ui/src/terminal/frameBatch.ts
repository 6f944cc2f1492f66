// Output of a view on its way to the emulator. While the emulator has little queued, output
// goes to it at once: an echo is drawn without waiting for a frame, and a flood never leaves
// the emulator idle between frames. While it has a backlog, what arrives waits and goes as one
// write when the emulator has worked its backlog down or at the next frame: the emulator then
// parses one large piece in one go instead of many small ones, each with its own callback and
// scheduling and a frame drawn between them, which is what keeps a flood from starving it.
//
// A write holds at most MAX_WRITE_BYTES of what waited, and one task of the page hands at once
// no more than that: the rest follows in the next task. A flood's batch so is parsed a piece
// per task, with the page's other work (frames, the socket, reports of what was taken) between
// the pieces, and the core learns what the emulator took piece by piece; parsed in one long
// task, a window's worth would come back to it only at the end, all at once.

import { nextFrame, type FrameScheduler } from '../ipc/nextFrame';

export type BatchSink = (data: Uint8Array, done?: () => void) => void;

/**
 * Below this many bytes queued in the emulator, output goes to it at once: about what an idle
 * emulator has when an echo comes. Any more and output waits to go as one write: a flood fed
 * to the emulator read by read costs the page more than it draws.
 */
export const LOW_WATER_BYTES = 4 * 1024;

/** The most one write joins of what waited, and one task hands at once: a few ms of parsing. */
export const MAX_WRITE_BYTES = 256 * 1024;

/** The page's next task (after what is queued now; timers' nesting delays do not apply). */
export const nextTask: FrameScheduler = (run) => {
  const channel = new MessageChannel();
  channel.port1.onmessage = () => {
    channel.port1.close();
    run();
  };
  channel.port2.postMessage(null);
};

interface Waiting {
  data: Uint8Array;
  done?: () => void;
}

export class FrameBatch {
  private waiting: Waiting[] = [];
  private frameDue = false;
  private taskDue = false;
  /** Bytes handed on at once in this task. */
  private thisTask = 0;
  private closed = false;

  constructor(
    private readonly sink: BatchSink,
    private readonly schedule: FrameScheduler = nextFrame,
    /** Bytes handed to the emulator and not yet parsed; without it, everything waits a frame. */
    private readonly queued: () => number = () => Infinity,
    private readonly later: FrameScheduler = nextTask,
  ) {}

  /**
   * Hands `data` on at once while the emulator has little queued, else keeps it for later;
   * `done` runs once the sink has finished with the write that holds it.
   */
  push(data: Uint8Array, done?: () => void): void {
    if (this.closed) return;
    this.waiting.push({ data, done });
    if (this.queued() < LOW_WATER_BYTES) this.handOn();
    else this.atNextFrame();
  }

  /** The emulator finished a write: what waits goes on once its backlog is low. */
  drained(): void {
    if (this.waiting.length > 0 && this.queued() < LOW_WATER_BYTES) this.handOn();
  }

  /** Drops what waits. */
  close(): void {
    this.closed = true;
    this.waiting = [];
  }

  /** To an emulator with little queued: now, or in the next task once this one handed enough. */
  private handOn(): void {
    if (this.thisTask === 0 || this.thisTask + this.waiting[0].data.length <= MAX_WRITE_BYTES)
      this.flush();
    else this.atNextTask();
  }

  private atNextFrame(): void {
    if (this.frameDue) return;
    this.frameDue = true;
    this.schedule(() => {
      this.frameDue = false;
      this.flush();
      if (this.waiting.length > 0) this.atNextFrame();
    });
  }

  private atNextTask(): void {
    if (this.taskDue) return;
    this.taskDue = true;
    this.later(() => {
      this.taskDue = false;
      this.drained();
    });
  }

  private flush(): void {
    if (this.closed || this.waiting.length === 0) return;
    let count = 1;
    let size = this.waiting[0].data.length;
    while (count < this.waiting.length && size + this.waiting[count].data.length <= MAX_WRITE_BYTES)
      size += this.waiting[count++].data.length;
    const group = this.waiting.splice(0, count);
    if (this.thisTask === 0) queueMicrotask(() => (this.thisTask = 0));
    this.thisTask += size;
    const dones = group.flatMap((w) => (w.done ? [w.done] : []));
    this.sink(
      join(group.map((w) => w.data)),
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
