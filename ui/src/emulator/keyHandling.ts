// The keys the emulator does not send as they come: copy with a selection, paste keys left to
// the browser (whose paste event the view handles), modified keys sent as xterm sends them.
import type { Terminal } from '@xterm/xterm';
import { isMac } from '../lib/platform';
import { xtermKeySequence } from './xtermKeys';

export function installKeyHandling(term: Terminal): void {
  term.attachCustomKeyEventHandler((e) => {
    if (e.type !== 'keydown') return true;
    const sequence = xtermKeySequence(e, isMac);
    if (sequence !== undefined) {
      e.preventDefault();
      term.input(sequence, true);
      return false;
    }
    if ((e.ctrlKey && e.code === 'KeyV' && !e.shiftKey) || (e.shiftKey && e.key === 'Insert'))
      return false;
    if (e.ctrlKey && e.code === 'KeyC') {
      if (term.hasSelection()) {
        navigator.clipboard?.writeText(term.getSelection()).catch(() => {});
        return false;
      }
      return !e.shiftKey;
    }
    return true;
  });
}
