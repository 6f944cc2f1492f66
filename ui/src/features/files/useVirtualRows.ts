import { useCallback, useEffect, useState, type UIEvent } from 'react';

// Rows drawn beyond each edge of the box, so a scroll shows drawn rows at once.
const OVERSCAN = 10;
// The height taken for a box that has not been laid out yet (or where nothing is laid out).
const UNMEASURED_HEIGHT = 1200;

export interface VirtualRows {
  /** The scrolling box's ref and scroll handler. */
  box: (el: HTMLElement | null) => void;
  onScroll: (e: UIEvent<HTMLElement>) => void;
  /** The rows to draw: first (inclusive) to last (exclusive). */
  first: number;
  last: number;
  /** Height of the whole list, for the box's content. */
  height: number;
}

/**
 * The rows of a long list of equal rows that its scrolling box shows, so that only those are
 * drawn: a folder of thousands of files opens as fast as a small one.
 */
export function useVirtualRows(count: number, rowHeight: number): VirtualRows {
  const [box, setBox] = useState<HTMLElement | null>(null);
  const [top, setTop] = useState(0);
  const [boxHeight, setBoxHeight] = useState(0);

  useEffect(() => {
    if (!box || typeof ResizeObserver === 'undefined') return;
    const observer = new ResizeObserver(() => setBoxHeight(box.clientHeight));
    observer.observe(box);
    return () => observer.disconnect();
  }, [box]);

  const onScroll = useCallback((e: UIEvent<HTMLElement>) => setTop(e.currentTarget.scrollTop), []);
  const shown = boxHeight || UNMEASURED_HEIGHT;
  const first = Math.max(0, Math.floor(top / rowHeight) - OVERSCAN);
  const last = Math.min(count, Math.ceil((top + shown) / rowHeight) + OVERSCAN);
  return { box: setBox, onScroll, first, last, height: count * rowHeight };
}
