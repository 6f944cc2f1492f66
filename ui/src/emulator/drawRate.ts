// How fast an emulator takes output: the bytes it parsed over the time it had writes
// outstanding (a frame drawn meanwhile included, idle time not; writes are mostly parsed in
// the task that hands them over, so this is mostly the parser's own rate). The core sizes what it keeps in flight to a
// page from this rate, so a keystroke typed during a flood waits behind about 100 ms of it.

/** About the last second of drawing counts; older drawing fades out. */
const HORIZON_MS = 1000;
/** Below this much drawing the rate says too little to be reported. */
const MIN_BUSY_MS = 20;

export class DrawRate {
  private outstanding = 0;
  private busySince = 0;
  private bytes = 0;
  private busyMs = 0;

  constructor(private readonly now: () => number = () => performance.now()) {}

  /** A write was handed to the emulator. */
  started(): void {
    if (this.outstanding++ === 0) this.busySince = this.now();
  }

  /** A write of `bytes` has been parsed. */
  finished(bytes: number): void {
    if (this.outstanding === 0) return;
    const t = this.now();
    this.busyMs += t - this.busySince;
    this.busySince = t;
    this.bytes += bytes;
    this.outstanding--;
    if (this.busyMs > HORIZON_MS) {
      this.bytes *= HORIZON_MS / this.busyMs;
      this.busyMs = HORIZON_MS;
    }
  }

  /** Bytes per second, once enough drawing has been seen. */
  get rate(): number | undefined {
    return this.busyMs >= MIN_BUSY_MS ? (this.bytes / this.busyMs) * 1000 : undefined;
  }
}
