// Dialogs and the palette borrow the keyboard. When they close, it goes back to what had it
// before them (the terminal, or the button that opened the dialog), else to the terminal that
// had it last, unless the user has put it somewhere else meanwhile: the keyboard is in the
// page's body only when what held it went with the dialog. A hidden terminal's view is inert
// and takes nothing.

const takes = (e: HTMLElement | null): e is HTMLElement =>
  !!e?.isConnected && !e.closest('[inert]');

export class KeyboardReturn {
  private terminal: HTMLElement | null = null;
  private outside: HTMLElement | null = null;

  /** Follows which terminal (and what outside the dialogs) has the keyboard until the returned function is called. */
  watch(doc: Document): () => void {
    const onFocus = (e: FocusEvent) => {
      if (!(e.target instanceof HTMLElement)) return;
      if (e.target.closest('.xterm')) this.terminal = e.target;
      if (!e.target.closest('[aria-modal="true"]')) this.outside = e.target;
    };
    doc.addEventListener('focusin', onFocus, true);
    return () => doc.removeEventListener('focusin', onFocus, true);
  }

  giveBack(): void {
    const target = [this.outside, this.terminal].find(takes);
    const holder = target?.ownerDocument.activeElement;
    if (!target || (holder && holder !== target.ownerDocument.body)) return;
    target.focus({ preventScroll: true });
  }
}
