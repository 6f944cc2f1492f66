// Changes of a view's container size, ignoring those of less than a few pixels and settling
// for a moment before it reports one.
const OBSERVER_DEBOUNCE_MS = 50;
const OBSERVER_THRESHOLD_PX = 3;

export class ContainerSizeWatch {
  private readonly observed = { width: 0, height: 0 };
  private debounce: number | undefined;
  private readonly observer: ResizeObserver | null = null;

  /** `watching` says whether a change counts now; `changed` runs once it has settled. */
  constructor(
    private readonly container: HTMLElement,
    watching: () => boolean,
    changed: () => void,
  ) {
    if (typeof ResizeObserver === 'undefined') return;
    this.observer = new ResizeObserver(() => {
      if (!watching()) return;
      const width = container.clientWidth;
      const height = container.clientHeight;
      if (
        Math.abs(width - this.observed.width) < OBSERVER_THRESHOLD_PX &&
        Math.abs(height - this.observed.height) < OBSERVER_THRESHOLD_PX
      )
        return;
      this.observed.width = width;
      this.observed.height = height;
      window.clearTimeout(this.debounce);
      this.debounce = window.setTimeout(changed, OBSERVER_DEBOUNCE_MS);
    });
    this.observer.observe(container);
    if (container.parentElement) this.observer.observe(container.parentElement);
  }

  /** The size now is the one later changes count from (the view has just been fitted to it). */
  takeCurrent(): void {
    this.observed.width = this.container.clientWidth;
    this.observed.height = this.container.clientHeight;
  }

  dispose(): void {
    window.clearTimeout(this.debounce);
    this.observer?.disconnect();
  }
}
