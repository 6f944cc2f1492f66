// The cursor blink of emulators drawn by the default (DOM) renderer. That renderer blinks the
// cursor with a CSS animation, which every echo restarts on a new cursor element; Chromium then
// holds the page's tasks after each keystroke until the frame that starts the animation, so
// the next echo waits up to a frame for nothing. Here one page-wide timer flips a class on
// each such emulator instead, and the stylesheet (styles/index.css) draws the blink's off
// phase: nothing starts an animation, and the blink looks the same.

export const BLINK_PHASE_MS = 500;
/** On the emulator's element: its cursor blinks by this timer, not by an animation. */
export const OWN_BLINK_CLASS = 'nuvrel-own-blink';
/** On the emulator's element during the off phase. */
export const BLINK_OFF_CLASS = 'nuvrel-cursor-off';

const blinking = new Set<HTMLElement>();
let timer: number | undefined;
let off = false;

function flip(): void {
  off = !off;
  for (const element of blinking) element.classList.toggle(BLINK_OFF_CLASS, off);
}

/** Blinks the cursor of the emulator drawn in `element` until the returned release is called. */
export function blinkCursor(element: HTMLElement): () => void {
  element.classList.add(OWN_BLINK_CLASS);
  element.classList.toggle(BLINK_OFF_CLASS, off);
  blinking.add(element);
  timer ??= window.setInterval(flip, BLINK_PHASE_MS);
  let released = false;
  return () => {
    if (released) return;
    released = true;
    blinking.delete(element);
    element.classList.remove(OWN_BLINK_CLASS, BLINK_OFF_CLASS);
    if (blinking.size === 0 && timer !== undefined) {
      window.clearInterval(timer);
      timer = undefined;
      off = false;
    }
  };
}
