import { useEffect, useState, type ReactNode } from 'react';
import { ModalStack, ModalStackContext } from './modalStack';

/**
 * The stack for everything below it, with its Escape and Tab keys and the keyboard's way back
 * to the terminal. The key listener sits on the window in the capture phase, so Escape and Tab
 * reach the dialog on top and not the terminal behind it.
 */
export function ModalStackProvider({ children }: { children: ReactNode }) {
  const [stack] = useState(() => new ModalStack());
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      const taken =
        e.key === 'Escape'
          ? stack.closeTop()
          : e.key === 'Tab' && !e.ctrlKey && !e.altKey && !e.metaKey && stack.trapTab(e.shiftKey);
      if (!taken) return;
      e.preventDefault();
      e.stopPropagation();
    };
    window.addEventListener('keydown', onKey, true);
    const unwatch = stack.keyboard.watch(document);
    return () => {
      window.removeEventListener('keydown', onKey, true);
      unwatch();
    };
  }, [stack]);
  return <ModalStackContext.Provider value={stack}>{children}</ModalStackContext.Provider>;
}
