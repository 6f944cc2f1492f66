// Output that reaches a view between two drawn frames goes to the emulator as one write: the
// emulator then parses one batch per frame instead of many small pieces, each with its own
// callback and scheduling, which is what keeps a flood from starving the renderer.

/** Runs `run` once, at the next frame (or soon after when the page draws no frames). */
export type FrameScheduler = (run: () => void) => void;

/** A hidden page gets no animation frames; the timer keeps its output (and the shell) moving. */
const HIDDEN_PAGE_FALLBACK_MS = 100;

export const nextFrame: FrameScheduler = (run) => {
  let ran = false;
  const once = () => {
    if (ran) return;
    ran = true;
    run();
  };
  if (typeof requestAnimationFrame === 'function') requestAnimationFrame(once);
  setTimeout(once, HIDDEN_PAGE_FALLBACK_MS);
};

export type BatchSink = (data: Uint8Array, done?: () => void) => void;

export class FrameBatch {
  private chunks: Uint8Array[] = [];
  private dones: (() => void)[] = [];
  private scheduled = false;
  private closed = false;

  constructor(
    private readonly sink: BatchSink,
    private readonly schedule: FrameScheduler = nextFrame,
  ) {}

  /** Queues `data` for the next frame; `done` runs once the sink has finished with the batch. */
  push(data: Uint8Array, done?: () => void): void {
    if (this.closed) return;
    if (data.length > 0) this.chunks.push(data);
    if (done) this.dones.push(done);
    if (this.scheduled) return;
    this.scheduled = true;
    this.schedule(() => this.flush());
  }

  /** Drops what waits for the next frame. */
  close(): void {
    this.closed = true;
    this.chunks = [];
    this.dones = [];
  }

  private flush(): void {
    this.scheduled = false;
    if (this.closed) return;
    const chunks = this.chunks;
    const dones = this.dones;
    this.chunks = [];
    this.dones = [];
    const done = dones.length > 0 ? () => dones.forEach((d) => d()) : undefined;
    this.sink(join(chunks), done);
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
