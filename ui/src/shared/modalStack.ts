// The page's open modal dialogs, in the order they opened: Escape closes the one on top, and
// while any is open the page's shortcuts run nothing (a shortcut would stack another dialog
// over it, or act behind it).
import { createContext, useContext, useEffect } from 'react';
import { KeyboardReturn } from './keyboardReturn';
import { useLatest } from './useLatest';

interface Entry {
  /** Null while the dialog may not be closed (a download under way). */
  close: (() => void) | null;
}

export class ModalStack {
  private readonly entries: Entry[] = [];
  /** Where the keyboard goes when the last dialog has closed (and the palette). */
  readonly keyboard = new KeyboardReturn();

  /** Adds a dialog on top; the returned function takes it out again. */
  push(entry: Entry): () => void {
    this.entries.push(entry);
    return () => {
      const i = this.entries.indexOf(entry);
      if (i < 0) return;
      this.entries.splice(i, 1);
      if (this.entries.length === 0) this.keyboard.giveBack();
    };
  }

  get anyOpen(): boolean {
    return this.entries.length > 0;
  }

  /** Closes the dialog on top; false when none is open. */
  closeTop(): boolean {
    const top = this.entries[this.entries.length - 1];
    if (!top) return false;
    top.close?.();
    return true;
  }
}

export const ModalStackContext = createContext<ModalStack | null>(null);

export const useModalStack = () => useContext(ModalStackContext);

/**
 * Marks a dialog as open while `open`; Escape calls `onClose` when it is on top (none: Escape
 * does nothing, the dialog stays modal). Without a provider (a dialog tested alone) Escape
 * closes it directly.
 */
export function useModal(open: boolean, onClose: (() => void) | null) {
  const stack = useModalStack();
  const close = useLatest(onClose);
  useEffect(() => {
    if (!open) return;
    if (stack) return stack.push({ close: () => close.current?.() });
    const onKey = (e: KeyboardEvent) => {
      if (e.key === 'Escape') close.current?.();
    };
    document.addEventListener('keydown', onKey);
    return () => document.removeEventListener('keydown', onKey);
  }, [open, stack, close]);
}
