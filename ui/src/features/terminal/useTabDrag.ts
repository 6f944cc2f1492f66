import { useCallback, useEffect, useRef, useState, type RefObject } from 'react';
import { movedFar, outsideTabBar, type Point } from './tabDrag';
import { useLatest } from '../../shared/useLatest';

export interface DragState {
  draggingTabId: string | null;
  startPosition: Point | null;
  currentPosition: Point | null;
  isOutsideTabBar: boolean;
}

/** What a press hands in (a React or DOM mouse event). */
export interface PointerPress {
  button: number;
  clientX: number;
  clientY: number;
}

const AT_REST: DragState = {
  draggingTabId: null,
  startPosition: null,
  currentPosition: null,
  isOutsideTabBar: false,
};

export function useTabDrag(
  tabBarRef: RefObject<HTMLElement | null>,
  onTearOff: (tabId: string, screen: Point) => void,
) {
  const [dragState, setDragState] = useState<DragState>(AT_REST);
  const candidate = useRef<{ id: string; start: Point; started: boolean; outside: boolean } | null>(
    null,
  );
  const tearOff = useLatest(onTearOff);

  const cancelDrag = useCallback(() => {
    candidate.current = null;
    setDragState(AT_REST);
  }, []);

  const startDrag = useCallback((tabId: string, e: PointerPress) => {
    if (e.button !== 0) return;
    candidate.current = {
      id: tabId,
      start: { x: e.clientX, y: e.clientY },
      started: false,
      outside: false,
    };
  }, []);

  useEffect(() => {
    const onMove = (e: MouseEvent) => {
      const c = candidate.current;
      if (!c) return;
      const at = { x: e.clientX, y: e.clientY };
      if (!c.started && !movedFar(c.start, at)) return;
      c.started = true;
      c.outside = outsideTabBar(tabBarRef.current?.getBoundingClientRect(), at);
      setDragState({
        draggingTabId: c.id,
        startPosition: c.start,
        currentPosition: at,
        isOutsideTabBar: c.outside,
      });
    };
    const onUp = (e: MouseEvent) => {
      const c = candidate.current;
      if (!c) return;
      candidate.current = null;
      setDragState(AT_REST);
      if (c.started && c.outside) tearOff.current(c.id, { x: e.screenX, y: e.screenY });
    };
    const onKey = (e: KeyboardEvent) => {
      if (e.code === 'Escape' && candidate.current?.started) cancelDrag();
    };
    window.addEventListener('mousemove', onMove);
    window.addEventListener('mouseup', onUp);
    window.addEventListener('keydown', onKey);
    return () => {
      window.removeEventListener('mousemove', onMove);
      window.removeEventListener('mouseup', onUp);
      window.removeEventListener('keydown', onKey);
    };
  }, [tabBarRef, tearOff, cancelDrag]);

  return { dragState, startDrag, cancelDrag };
}
