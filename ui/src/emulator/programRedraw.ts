// A full-screen program (vim, htop, tmux) draws its whole screen again only when its size
// changes; told its own size again, it does nothing. So the session is told one row less, and
// its size once the program has drawn for that (its next output) or after a bound: two changes
// far enough apart that the program sees each.

/** How long the first size waits for the program to draw before the size comes back. */
export const REDRAW_STEP_MAX_MS = 150;

export class ProgramRedraw {
  private stepBack: (() => void) | null = null;
  private timer: number | undefined;
  private disposed = false;

  constructor(
    /** Tells the session a size; settles once the session has it. */
    private readonly resize: (cols: number, rows: number) => Promise<unknown>,
    /** Tells the session the emulator's own size again. */
    private readonly restore: () => void,
  ) {}

  /** Starts a redraw of a `cols` x `rows` screen (at least two rows). */
  start(cols: number, rows: number): void {
    this.cancel();
    const step = () => {
      if (this.stepBack !== step) return;
      this.cancel();
      this.restore();
    };
    this.resize(cols, rows - 1)
      .catch(() => {})
      .then(() => {
        if (this.disposed) return;
        // Only output after the session had the first size is the program's answer to it.
        this.stepBack = step;
        this.timer = window.setTimeout(step, REDRAW_STEP_MAX_MS);
      });
  }

  /** The session's output came: a redraw waiting for the program takes its second step. */
  output(): void {
    this.stepBack?.();
  }

  dispose(): void {
    this.disposed = true;
    this.cancel();
  }

  private cancel(): void {
    this.stepBack = null;
    window.clearTimeout(this.timer);
    this.timer = undefined;
  }
}
