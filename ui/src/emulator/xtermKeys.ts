// Modified keys the emulator library encodes otherwise than xterm does (modifyOtherKeys off),
// which is what programs and their key tables expect: the library sends Alt+arrows as
// Ctrl+arrows, ignores Alt on Page Up/Down and Insert, and sends nothing for Ctrl+2, Ctrl+/
// or Ctrl+^. Everything else it encodes as xterm does, and is left to it.

export interface KeyPress {
  key: string;
  code: string;
  ctrlKey: boolean;
  altKey: boolean;
  shiftKey: boolean;
  metaKey: boolean;
}

const ESC = '\x1b';
const ARROWS: Record<string, string> = {
  ArrowUp: 'A',
  ArrowDown: 'B',
  ArrowRight: 'C',
  ArrowLeft: 'D',
};
const TILDE_KEYS: Record<string, string> = { Insert: '2', PageUp: '5', PageDown: '6' };

/** Ctrl with a character key: xterm's control mapping of the key's character. */
const CONTROL_CHARACTERS: Record<string, string> = {
  '2': '\x00',
  '@': '\x00',
  ' ': '\x00',
  '3': '\x1b',
  '4': '\x1c',
  '5': '\x1d',
  '6': '\x1e',
  '7': '\x1f',
  '8': '\x7f',
  '/': '\x1f',
  '^': '\x1e',
  _: '\x1f',
};

/** xterm's modifier parameter: 1 + Shift + 2·Alt + 4·Ctrl. */
function modifierParameter(e: KeyPress): number {
  return 1 + (e.shiftKey ? 1 : 0) + (e.altKey ? 2 : 0) + (e.ctrlKey ? 4 : 0);
}

/**
 * What xterm sends for the key where the library would send something else, or undefined
 * where the library's own encoding stands.
 */
export function xtermKeySequence(e: KeyPress, mac: boolean): string | undefined {
  if (e.metaKey) return undefined;
  const arrow = ARROWS[e.code];
  // Alt alone: the library rewrites it to Ctrl (to move by words); macOS keeps its own
  // word moves on Option+Left/Right.
  if (arrow && e.altKey && !e.ctrlKey && !e.shiftKey) {
    if (mac && (arrow === 'C' || arrow === 'D')) return undefined;
    return `${ESC}[1;3${arrow}`;
  }
  const tilde = TILDE_KEYS[e.code];
  // With Alt and without Ctrl the library drops the modifier; Shift with Page Up/Down
  // scrolls the view, and Ctrl/Shift with Insert copy and paste, in xterm as here.
  if (tilde && e.altKey && !e.ctrlKey && !(e.shiftKey && e.code !== 'Insert')) {
    return `${ESC}[${tilde};${modifierParameter(e)}~`;
  }
  if (e.ctrlKey && !e.altKey) {
    // Shifted characters (@ ^ _) keep their Shift; digits, space and / are unshifted.
    const character = CONTROL_CHARACTERS[e.key];
    const shifted = e.key === '@' || e.key === '^' || e.key === '_';
    if (character !== undefined && shifted === e.shiftKey) return character;
  }
  return undefined;
}
