import { act } from 'react';
import { createRoot } from 'react-dom/client';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { WORKBENCH_KEY } from './workbenchState';
import { useWorkbenchLayout, type WorkbenchLayoutState } from './useWorkbenchLayout';

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

function mount() {
  const holder: { current: WorkbenchLayoutState | null } = { current: null };
  function Probe() {
    holder.current = useWorkbenchLayout();
    return null;
  }
  const root = createRoot(document.createElement('div'));
  act(() => root.render(<Probe />));
  return { holder, unmount: () => act(() => root.unmount()) };
}

describe('workbench layout persistence', () => {
  beforeEach(() => {
    vi.useFakeTimers();
    localStorage.clear();
  });
  afterEach(() => vi.useRealTimers());

  it('a burst of resizes is written once, 300 ms after the last change', () => {
    const setItem = vi.spyOn(Storage.prototype, 'setItem');
    const { holder, unmount } = mount();
    act(() => vi.advanceTimersByTime(300));
    setItem.mockClear();
    for (let i = 0; i < 20; i++) {
      act(() => holder.current!.resizeLeftSidebar(10));
      act(() => vi.advanceTimersByTime(50));
    }
    expect(setItem).not.toHaveBeenCalled();
    act(() => vi.advanceTimersByTime(300));
    expect(setItem).toHaveBeenCalledTimes(1);
    expect(JSON.parse(localStorage.getItem(WORKBENCH_KEY)!).leftSidebarWidth).toBe(400);
    unmount();
    setItem.mockRestore();
  });

  it('invalid stored JSON gives the defaults and is replaced by a valid record', () => {
    localStorage.setItem(WORKBENCH_KEY, '{nope');
    const { holder, unmount } = mount();
    expect(holder.current!.leftSidebarWidth).toBe(220);
    act(() => vi.advanceTimersByTime(300));
    expect(JSON.parse(localStorage.getItem(WORKBENCH_KEY)!)).toMatchObject({
      activePanel: 'sessions',
      rightSidebarWidth: 260,
    });
    unmount();
  });

  it('unmounting cancels a pending write', () => {
    const { holder, unmount } = mount();
    act(() => vi.advanceTimersByTime(300));
    act(() => holder.current!.toggleRightSidebar());
    unmount();
    act(() => vi.advanceTimersByTime(1000));
    expect(JSON.parse(localStorage.getItem(WORKBENCH_KEY)!).rightSidebarOpen).toBe(false);
  });
});
