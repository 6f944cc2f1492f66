import { useEffect, useState, type ReactNode } from 'react';
import { ModalStack, ModalStackContext } from './modalStack';

/**
 * The stack for everything below it, with its Escape key and the keyboard's way back to the
 * terminal. The key listener sits on the window in the capture phase, so Escape reaches the
 * dialog on top and not the terminal behind it.
 */
export function ModalStackProvider({ children }: { children: ReactNode }) {
  const [stack] = useState(() => new ModalStack());
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (e.key !== 'Escape' || !stack.closeTop()) return;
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
