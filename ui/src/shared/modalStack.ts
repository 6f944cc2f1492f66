// The page's open modal dialogs, in the order they opened: Escape closes the one on top, Tab
// and Shift+Tab go round inside it, and while any is open the page's shortcuts run nothing (a
// shortcut would stack another dialog over it, or act behind it).
import { createContext, useContext, useEffect } from 'react';
import { KeyboardReturn } from './keyboardReturn';
import { useLatest } from './useLatest';

interface Entry {
  /** Null while the dialog may not be closed (a download under way). */
  close: (() => void) | null;
  /** The dialog's element (role="dialog", aria-modal); none for a menu. */
  element?: Element | null;
}

const TABBABLE =
  'a[href], button:not([disabled]), input:not([disabled]):not([type="hidden"]), select:not([disabled]), textarea:not([disabled]), [tabindex]:not([tabindex="-1"])';
const FIELD = 'input:not([disabled]):not([type="hidden"]), select:not([disabled]), textarea';

const shown = (e: HTMLElement) =>
  typeof e.checkVisibility === 'function' ? e.checkVisibility() : !e.closest('[hidden]');

/** What Tab stops at inside `root`, in order: shown and enabled. */
export function tabStops(root: Element): HTMLElement[] {
  return [...root.querySelectorAll<HTMLElement>(TABBABLE)].filter(
    (e) => e.tabIndex >= 0 && shown(e),
  );
}

/** The newest modal dialog on the page that no open entry holds yet. */
function newDialogElement(held: (Element | null | undefined)[]): Element | null {
  const all = [...document.querySelectorAll('[role="dialog"][aria-modal="true"]')];
  return all.reverse().find((e) => !held.includes(e)) ?? null;
}

/** Gives the keyboard to the dialog's first field (else its first stop) unless it has it. */
function takeFocus(dialog: Element) {
  if (dialog.contains(document.activeElement)) return;
  const stops = tabStops(dialog);
  (stops.find((e) => e.matches(FIELD)) ?? stops[0])?.focus();
}

export class ModalStack {
  private readonly entries: Entry[] = [];
  /** Where the keyboard goes when the last dialog has closed (and the palette). */
  readonly keyboard = new KeyboardReturn();

  /** Adds a dialog on top; the returned function takes it out again. */
  push(entry: Entry): () => void {
    entry.element ??= newDialogElement(this.entries.map((e) => e.element));
    this.entries.push(entry);
    if (entry.element) takeFocus(entry.element);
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

  /**
   * Tab or Shift+Tab inside the dialog on top: from its last stop to its first and back, and
   * from anywhere outside it into it. True when the key was taken here.
   */
  trapTab(backwards: boolean): boolean {
    const dialog = this.entries[this.entries.length - 1]?.element;
    if (!dialog?.isConnected) return false;
    const stops = tabStops(dialog);
    const active = document.activeElement;
    const first = stops[0];
    const last = stops[stops.length - 1];
    const inside = !!active && dialog.contains(active);
    if (inside && stops.length > 0 && active !== (backwards ? first : last)) return false;
    (backwards ? last : first)?.focus();
    return true;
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
