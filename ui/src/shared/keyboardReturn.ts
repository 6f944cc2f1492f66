// Dialogs and the palette borrow the keyboard. When they close, it goes back to the terminal
// that had it last, unless the user has put it somewhere else meanwhile: the keyboard is in
// the page's body only when what held it went with the dialog. A hidden terminal's view is
// inert and takes nothing.

export class KeyboardReturn {
  private terminal: HTMLElement | null = null;

  /** Follows which terminal has the keyboard until the returned function is called. */
  watch(doc: Document): () => void {
    const onFocus = (e: FocusEvent) => {
      if (e.target instanceof HTMLElement && e.target.closest('.xterm')) this.terminal = e.target;
    };
    doc.addEventListener('focusin', onFocus, true);
    return () => doc.removeEventListener('focusin', onFocus, true);
  }

  giveBack(): void {
    const terminal = this.terminal;
    const holder = terminal?.ownerDocument.activeElement;
    if (!terminal?.isConnected || (holder && holder !== terminal.ownerDocument.body)) return;
    terminal.focus({ preventScroll: true });
  }
}
