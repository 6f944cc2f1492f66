import { invoke, listen, windowLabel } from './bridge';
import type { UnlistenFn } from './types';

export type ResizeDirection =
  'North' | 'South' | 'West' | 'East' | 'NorthWest' | 'NorthEast' | 'SouthWest' | 'SouthEast';

export interface PhysicalSize {
  width: number;
  height: number;
}

/** Handed to a close-request handler; without `preventDefault` the window is destroyed afterwards. */
export interface CloseRequestedEvent {
  preventDefault(): void;
  isPreventDefault(): boolean;
}

/** Framework events of the page's own window (sent to that window only). */
export const WINDOW_EVENTS = {
  closeRequested: 'nuvrel://close-requested',
  focusChanged: 'nuvrel://focus-changed',
  resized: 'nuvrel://resized',
} as const;

/** Attribute that makes an element a handle for moving the window. */
export const DRAG_REGION_ATTRIBUTE = 'data-nuvrel-drag-region';

export interface CurrentWindow {
  readonly label: string;
  minimize(): Promise<void>;
  toggleMaximize(): Promise<void>;
  isMaximized(): Promise<boolean>;
  /** Asks to close: the close-request handlers run first (and may keep the window open). */
  close(): Promise<void>;
  /** Closes at once, without a close request. */
  destroy(): Promise<void>;
  startDragging(): Promise<void>;
  startResizeDragging(direction: ResizeDirection): Promise<void>;
  onCloseRequested(
    handler: (event: CloseRequestedEvent) => void | Promise<void>,
  ): Promise<UnlistenFn>;
  onFocusChanged(handler: (focused: boolean) => void): Promise<UnlistenFn>;
  onResized(handler: (size: PhysicalSize) => void): Promise<UnlistenFn>;
}

const op = (cmd: string, args?: Record<string, unknown>) =>
  invoke<unknown>(`plugin:window|${cmd}`, args).then(() => undefined);

let cached: CurrentWindow | null = null;

export function getCurrentWindow(): CurrentWindow {
  if (cached) return cached;
  const win: CurrentWindow = {
    label: windowLabel(),
    minimize: () => op('minimize'),
    toggleMaximize: () => op('toggle_maximize'),
    isMaximized: () => invoke<boolean>('plugin:window|is_maximized'),
    close: () => op('close'),
    destroy: () => op('destroy'),
    startDragging: () => op('start_dragging'),
    startResizeDragging: (direction) => op('start_resize_dragging', { direction }),
    onCloseRequested(handler) {
      // The native side holds the window open while a close-request listener
      // exists; destroying it when nobody objects is the page's part.
      return listen<null>(WINDOW_EVENTS.closeRequested, () => {
        let prevented = false;
        const event: CloseRequestedEvent = {
          preventDefault: () => {
            prevented = true;
          },
          isPreventDefault: () => prevented,
        };
        void Promise.resolve()
          .then(() => handler(event))
          .then(() => {
            if (!prevented) return win.destroy();
          })
          .catch((err) => console.error('close request handler failed:', err));
      });
    },
    onFocusChanged: (handler) =>
      listen<boolean>(WINDOW_EVENTS.focusChanged, (focused) => handler(Boolean(focused))),
    onResized: (handler) => listen<PhysicalSize>(WINDOW_EVENTS.resized, handler),
  };
  cached = win;
  return win;
}

/**
 * A press of the primary button on an element that itself carries the drag
 * attribute starts a native move of the window; children that should act as
 * part of the handle let pointer events through. A double press is left to
 * the element (the title bars toggle maximize on it).
 */
export function installDragRegions(doc: Document, startDragging: () => Promise<void>): () => void {
  const onMouseDown = (ev: MouseEvent) => {
    if (ev.button !== 0 || ev.detail > 1) return;
    const target = ev.target;
    if (!(target instanceof Element) || !target.hasAttribute(DRAG_REGION_ATTRIBUTE)) return;
    ev.preventDefault();
    startDragging().catch((err) => console.error('window drag failed:', err));
  };
  doc.addEventListener('mousedown', onMouseDown);
  return () => doc.removeEventListener('mousedown', onMouseDown);
}
