import { act } from 'react';
import { createRoot } from 'react-dom/client';
import { afterEach, describe, expect, it, vi } from 'vitest';

const win = vi.hoisted(() => ({
  toggleMaximize: vi.fn(() => Promise.resolve()),
  startDragging: vi.fn(() => Promise.resolve()),
  isMaximized: vi.fn(() => Promise.resolve(false)),
  onResized: vi.fn(() => () => {}),
  onFocusChanged: vi.fn(() => () => {}),
  minimize: vi.fn(() => Promise.resolve()),
  close: vi.fn(() => Promise.resolve()),
}));
vi.mock('../../ipc', () => ({ getCurrentWindow: () => win }));

const { TitleBar } = await import('./TitleBar');

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

afterEach(() => {
  document.body.innerHTML = '';
  vi.clearAllMocks();
});

/** A press on the title area that happened at `at` (the event's own time). */
function pressAt(area: Element, at: number) {
  const event = new MouseEvent('mousedown', { bubbles: true, button: 0 });
  Object.defineProperty(event, 'timeStamp', { value: at });
  act(() => {
    area.dispatchEvent(event);
  });
}

describe('title area presses in the title bar', () => {
  // The page may get to the second press long after it happened; what counts is when it did.
  it.each([
    [100, 1, 1],
    [400, 0, 2],
  ])('presses %i ms apart maximize %i time(s) and drag %i time(s)', (gap, maximizes, drags) => {
    const el = document.createElement('div');
    document.body.append(el);
    act(() => createRoot(el).render(<TitleBar menuBar={null} commandPalette={null} />));
    const area = el.querySelector('[data-title-area]')!;
    pressAt(area, 5_000);
    pressAt(area, 5_000 + gap);
    expect(win.toggleMaximize).toHaveBeenCalledTimes(maximizes);
    expect(win.startDragging).toHaveBeenCalledTimes(drags);
  });

  it('a first press soon after the page loaded drags the window', () => {
    const el = document.createElement('div');
    document.body.append(el);
    act(() => createRoot(el).render(<TitleBar menuBar={null} commandPalette={null} />));
    pressAt(el.querySelector('[data-title-area]')!, 50);
    expect(win.toggleMaximize).not.toHaveBeenCalled();
    expect(win.startDragging).toHaveBeenCalledTimes(1);
  });
});
