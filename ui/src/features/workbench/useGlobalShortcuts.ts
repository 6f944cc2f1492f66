import { useEffect } from 'react';
import { isInsideTerminal, matchShortcut, type ShortcutActions } from '../../lib/shortcuts';

/**
 * The application's keys, seen on the window in the capture phase before any element: inside
 * the terminal they never reach the shell, and in text fields they run their actions as well.
 */
export function useGlobalShortcuts(actions: ShortcutActions): void {
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      const m = matchShortcut(e, actions, isInsideTerminal(document.activeElement));
      if (!m) return;
      e.stopPropagation();
      if ('isolate' in m) return;
      e.preventDefault();
      m.run();
    };
    window.addEventListener('keydown', onKey, true);
    return () => window.removeEventListener('keydown', onKey, true);
  }, [actions]);
}
