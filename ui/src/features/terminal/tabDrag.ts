import type { MergeRequest } from '../../api/types';
import { tabFromTransfer, type Tab } from '../../lib/tabModel';

export const DRAG_START_PX = 5;
export const TEAR_OFF_MARGIN_PX = 40;
export const MINI_WINDOW_SIZE = { width: 800, height: 500 };

export interface Point {
  x: number;
  y: number;
}

export interface Rect {
  top: number;
  bottom: number;
  left: number;
  right: number;
}

export const movedFar = (from: Point, to: Point) =>
  Math.hypot(to.x - from.x, to.y - from.y) >= DRAG_START_PX;

/** True when a release at the point would tear the tab off: beyond 40 px of the bar's box. */
export function outsideTabBar(rect: Rect | null | undefined, p: Point): boolean {
  if (!rect) return false;
  const m = TEAR_OFF_MARGIN_PX;
  return p.y < rect.top - m || p.y > rect.bottom + m || p.x < rect.left - m || p.x > rect.right + m;
}

/** The mini window opens under the pointer: its corner 100 px left of and 20 px above it. */
export const miniWindowPosition = (screen: Point): Point => ({
  x: screen.x - 100,
  y: screen.y - 20,
});

/** The tabs the main window takes back from queued merges; other kinds are dropped. */
export function tabsFromMerges(requests: MergeRequest[]): Tab[] {
  return requests
    .filter((r) => r.tabData?.type === 'terminal')
    .map((r) => tabFromTransfer(r.tabId, r.tabData));
}
