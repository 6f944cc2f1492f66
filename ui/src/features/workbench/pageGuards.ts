// Page-wide guards, installed once when the page script loads: no browser
// context menu, and no reload from the keyboard wherever the focus is. The
// key listener sits on the window in the capture phase, ahead of anything that
// could stop the key on its way down.
let guardsInstalled = false;
export function installPageGuards() {
  if (guardsInstalled || typeof window === 'undefined') return;
  guardsInstalled = true;
  document.addEventListener('contextmenu', (e) => e.preventDefault());
  window.addEventListener(
    'keydown',
    (e) => {
      if (
        e.key === 'F5' ||
        (e.ctrlKey && !e.shiftKey && e.key === 'r') ||
        (e.ctrlKey && e.shiftKey && e.key === 'R')
      ) {
        e.preventDefault();
      }
    },
    true,
  );
}
