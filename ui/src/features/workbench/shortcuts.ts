/** The root actions that shortcut keys, the palette, the menus and macOS menu events run. */
export interface ShortcutActions {
  togglePalette: () => void;
  openProfiles: () => void;
  toggleLeftSidebar: () => void;
  toggleRightSidebar: () => void;
  openConnect: () => void;
  closeTab: () => void;
  switchTab: (direction: 'prev' | 'next') => void;
  openScreenshot: () => void;
  openPortForward: () => void;
  openDownload: () => void;
  openSettings: (section?: string) => void;
  toggleSplit: () => void;
  /** Present only while a terminal split is shown. */
  switchSplitFocus?: (pane: 'left' | 'right') => void;
}

export interface KeyLike {
  key: string;
  ctrlKey: boolean;
  shiftKey: boolean;
  altKey: boolean;
}

/**
 * What a key press means: `run` is the action of a matched rule (the key is consumed);
 * `isolate` alone stops the key from reaching the page's element handlers but keeps the
 * browser's default; null leaves the key alone.
 */
export type ShortcutMatch = { run: () => void } | { isolate: true } | null;

export function matchShortcut(e: KeyLike, a: ShortcutActions, inTerminal: boolean): ShortcutMatch {
  const { key, ctrlKey: ctrl, shiftKey: shift, altKey: alt } = e;
  if (ctrl && shift && key === 'P') return { run: a.togglePalette };
  if (ctrl && shift && key === 'E') return { run: a.openProfiles };
  if (ctrl && !shift && !alt && key === 'b') return { run: a.toggleLeftSidebar };
  if (ctrl && alt && key === 'b') return { run: a.toggleRightSidebar };
  if (ctrl && shift && key === 'N') return { run: a.openConnect };
  if (ctrl && !shift && key === 'w') return { run: a.closeTab };
  if (ctrl && key === 'Tab') return { run: () => a.switchTab(shift ? 'prev' : 'next') };
  if (ctrl && shift && key === 'S') return { run: a.openScreenshot };
  if (ctrl && shift && key === 'F') return { run: a.openPortForward };
  if (ctrl && shift && key === 'D') return { run: a.openDownload };
  if (ctrl && !shift && key === ',') return { run: () => a.openSettings() };
  const focus = a.switchSplitFocus;
  if (alt && !ctrl && !shift && (key === 'ArrowLeft' || key === 'ArrowRight') && focus)
    return { run: () => focus(key === 'ArrowLeft' ? 'left' : 'right') };
  if (ctrl && !shift && key === '\\') return { run: a.toggleSplit };
  if (ctrl && !shift && !alt && !inTerminal) return { isolate: true };
  return null;
}

/** True when the element is an emulator (class `xterm`) or inside one. */
export function isInsideTerminal(el: Element | null): boolean {
  return !!el?.closest('.xterm');
}
