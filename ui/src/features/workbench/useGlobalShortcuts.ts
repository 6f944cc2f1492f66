import { useEffect } from 'react';
import { isInsideTerminal, matchShortcut, type ShortcutActions } from './shortcuts';
import { useModalStack } from '../../shared/modalStack';

/**
 * The application's keys, seen on the window in the capture phase before any element: inside
 * the terminal they never reach the shell, and in text fields they run their actions as well.
 * While a dialog is open they are taken and do nothing.
 */
export function useGlobalShortcuts(actions: ShortcutActions): void {
  const modals = useModalStack();
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      const m = matchShortcut(e, actions, isInsideTerminal(document.activeElement));
      if (!m) return;
      e.stopPropagation();
      if ('isolate' in m) return;
      e.preventDefault();
      if (!modals?.anyOpen) m.run();
    };
    window.addEventListener('keydown', onKey, true);
    return () => window.removeEventListener('keydown', onKey, true);
  }, [actions, modals]);
}
