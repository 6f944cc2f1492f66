// The emulator's options that follow the settings: what a new emulator starts with, what a
// change of settings applies, and waiting for the font before the first fit.
import type { ITerminalOptions, Terminal } from '@xterm/xterm';
import { terminalThemeFor, type AppSettings } from '../lib/settings';

export const FALLBACK_FONT_FAMILY = "'JetBrains Mono', 'Cascadia Mono', 'Consolas', monospace";
const FONT_PROBE_TEXT = '가나다0O1l';

const OPTION_KEYS = [
  'terminalFontSize',
  'terminalFontFamily',
  'cursorBlink',
  'cursorStyle',
  'scrollback',
  'theme',
] as const;

export function sameTerminalOptions(
  a: AppSettings | undefined,
  b: AppSettings | undefined,
): boolean {
  return OPTION_KEYS.every((k) => a?.[k] === b?.[k]);
}

/** A new emulator's options, the defaults where there are no settings yet. */
export function emulatorOptions(s: AppSettings | undefined): ITerminalOptions {
  return {
    cursorBlink: s?.cursorBlink ?? true,
    cursorStyle: s?.cursorStyle ?? 'block',
    fontSize: s?.terminalFontSize ?? 14,
    fontFamily: s?.terminalFontFamily ?? FALLBACK_FONT_FAMILY,
    scrollback: s?.scrollback ?? 5000,
    theme: terminalThemeFor(s?.theme),
    allowProposedApi: true,
  };
}

/** The options a change of settings applies at once; the font family goes with the renderer. */
export function applyEmulatorOptions(term: Terminal, settings: AppSettings): void {
  term.options.fontSize = settings.terminalFontSize;
  term.options.cursorBlink = settings.cursorBlink;
  term.options.cursorStyle = settings.cursorStyle;
  term.options.scrollback = settings.scrollback;
  term.options.theme = terminalThemeFor(settings.theme);
}

function firstFontFamily(list: string): string {
  return list.split(',')[0].trim().replace(/['"]/g, '');
}

/** Runs `then` once the first family of the list is loaded, or at once when it is or cannot be. */
export function whenFontReady(familyList: string, then: () => void): void {
  const family = firstFontFamily(familyList);
  const probe = `16px "${family}"`;
  let pending: boolean;
  try {
    pending = !!family && !!document.fonts && !document.fonts.check(probe, FONT_PROBE_TEXT);
  } catch {
    pending = false;
  }
  if (pending) document.fonts.load(probe, FONT_PROBE_TEXT).then(then, then);
  else then();
}
