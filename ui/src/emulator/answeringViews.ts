// Which of a page's views of a session answers the session's terminal queries. Each view's
// emulator answers the queries in the output it parses; only one answer is the session's. In
// a page the answer comes from the view that is shown (active), else from the newest view (the
// right pane over the hidden tab of its session); the program decides between pages (the page
// whose user last typed in or focused a view of the session answers).

export interface AnsweringView {
  isActive(): boolean;
}

export class AnsweringViews {
  private readonly views = new Map<string, AnsweringView[]>();

  /** The view shows the session from now on; the returned function ends that. */
  join(sessionId: string, view: AnsweringView): () => void {
    const list = this.views.get(sessionId) ?? [];
    list.push(view);
    this.views.set(sessionId, list);
    return () => {
      const current = this.views.get(sessionId);
      if (!current) return;
      const rest = current.filter((v) => v !== view);
      if (rest.length) this.views.set(sessionId, rest);
      else this.views.delete(sessionId);
    };
  }

  /** Sessions whose screen this page handed to another page, with their answering. */
  private readonly handed = new Set<string>();

  /** The page hands the session's screen on: its views answer nothing until one claims. */
  handOver(sessionId: string): void {
    this.handed.add(sessionId);
  }

  /** A view of the session claims its answering (shown, focused) in this page again. */
  claimed(sessionId: string): void {
    this.handed.delete(sessionId);
  }

  /** Whether the view's answers go to the session (as far as this page decides). */
  answers(sessionId: string, view: AnsweringView): boolean {
    if (this.handed.has(sessionId)) return false;
    const list = this.views.get(sessionId);
    if (!list) return false;
    const shown = list.filter((v) => v.isActive());
    const candidates = shown.length ? shown : list;
    return candidates[candidates.length - 1] === view;
  }
}

/** The page's views. */
export const answeringViews = new AnsweringViews();
