// Timers and animation frames that end with the view: none runs once it is disposed.
export class ViewTimers {
  private readonly timers = new Set<number>();
  private readonly frames = new Set<number>();

  constructor(private readonly disposed: () => boolean) {}

  later(fn: () => void, ms: number): void {
    const t = window.setTimeout(() => {
      this.timers.delete(t);
      if (!this.disposed()) fn();
    }, ms);
    this.timers.add(t);
  }

  nextFrame(fn: () => void): void {
    const f = window.requestAnimationFrame(() => {
      this.frames.delete(f);
      if (!this.disposed()) fn();
    });
    this.frames.add(f);
  }

  clear(): void {
    for (const t of this.timers) window.clearTimeout(t);
    for (const f of this.frames) window.cancelAnimationFrame(f);
    this.timers.clear();
    this.frames.clear();
  }
}
