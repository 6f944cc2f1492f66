// Keys typed while a new terminal opens are the user's for it. Until its view exists (the
// program starts the shell, the page lists the session and mounts the view, which on a busy
// machine takes a while) the keyboard is on the button that asked for it or on the page's body,
// where a key would be lost, or would press that button again. So from the request on, the
// page holds what is typed there and hands it to the new view in order once it shows; a paste
// key is held too and reads the clipboard through the program, as no paste event comes
// without a text field.

import * as api from '../api';
import { isMac } from '../lib/platform';
import { xtermKeySequence, type KeyPress } from './xtermKeys';

type HeldInput = { kind: 'bytes'; data: string } | { kind: 'paste' };

/** What a view does with what was typed ahead for it. */
export interface TypeAheadTarget {
  /** Sends bytes as typed by the user. */
  input(data: string): void;
  /** Pastes text as a paste key would. */
  paste(text: string): void;
  /** The emulator's cursor keys mode (arrows send ESC O instead of ESC [). */
  applicationCursor(): boolean;
  /** The element that takes the view's keys; its focus is no move elsewhere. */
  readonly textarea: HTMLElement | undefined;
}

/** An opening terminal's held keys. */
export interface HeldKeys {
  /** The terminal opened as session `sessionId`: its view takes what was held. */
  opened(sessionId: string): void;
  /** The terminal did not open: what was held goes nowhere. */
  cancel(): void;
}

/** How long held keys wait for their view before they are given up. */
const GIVE_UP_MS = 30_000;

const CURSOR: Record<string, string> = {
  ArrowUp: 'A',
  ArrowDown: 'B',
  ArrowRight: 'C',
  ArrowLeft: 'D',
  Home: 'H',
  End: 'F',
};
const NAMED: Record<string, string> = {
  Enter: '\r',
  Backspace: '\x7f',
  Tab: '\t',
  Escape: '\x1b',
  Insert: '\x1b[2~',
  Delete: '\x1b[3~',
  PageUp: '\x1b[5~',
  PageDown: '\x1b[6~',
  F1: '\x1bOP',
  F2: '\x1bOQ',
  F3: '\x1bOR',
  F4: '\x1bOS',
  F5: '\x1b[15~',
  F6: '\x1b[17~',
  F7: '\x1b[18~',
  F8: '\x1b[19~',
  F9: '\x1b[20~',
  F10: '\x1b[21~',
  F11: '\x1b[23~',
  F12: '\x1b[24~',
};
/** Ctrl with these sends a control character, as the emulator sends it. */
const CONTROL_PUNCTUATION: Record<string, string> = { '[': '\x1b', '\\': '\x1c', ']': '\x1d' };

/**
 * What the emulator sends for a key pressed without a modifier, with Shift, Ctrl or Alt alone
 * (Ctrl+Shift and Meta keys are the page's shortcuts); undefined for a key that sends nothing.
 */
export function typedAheadBytes(e: KeyPress, applicationCursor: boolean): string | undefined {
  if (e.metaKey || (e.ctrlKey && e.shiftKey)) return undefined;
  const special = xtermKeySequence(e, isMac);
  if (special !== undefined) return special;
  const modified = e.ctrlKey || e.altKey;
  const cursor = CURSOR[e.key];
  if (cursor)
    return modified || e.shiftKey ? undefined : `\x1b${applicationCursor ? 'O' : '['}${cursor}`;
  if (e.key === 'Tab' && e.shiftKey && !modified) return '\x1b[Z';
  const named = NAMED[e.key];
  if (named) {
    if (e.key === 'Backspace' && e.ctrlKey && !e.altKey) return '\x08';
    return modified ? undefined : named;
  }
  if ([...e.key].length !== 1) return undefined;
  if (e.ctrlKey && !e.altKey) {
    const lower = e.key.toLowerCase();
    if (lower >= 'a' && lower <= 'z') return String.fromCharCode(lower.charCodeAt(0) - 96);
    return CONTROL_PUNCTUATION[e.key];
  }
  if (e.altKey && !e.ctrlKey) return `\x1b${e.key}`;
  return e.ctrlKey ? undefined : e.key;
}

function isPasteKey(e: KeyboardEvent): boolean {
  return (
    (e.ctrlKey && !e.shiftKey && !e.altKey && !e.metaKey && e.code === 'KeyV') ||
    (e.shiftKey && !e.ctrlKey && !e.altKey && !e.metaKey && e.key === 'Insert')
  );
}

/** A text field of the page other than a terminal's input: what is typed there is its own. */
function isField(target: EventTarget | null): boolean {
  if (!(target instanceof HTMLElement) || target.closest('.xterm')) return false;
  return target.isContentEditable || target.matches('input, textarea, select');
}

/** The clipboard's text, read by the program (the web view gives a page only its own copies). */
async function clipboardText(): Promise<string> {
  try {
    return await api.getClipboardText();
  } catch {
    return (await navigator.clipboard?.readText()) ?? '';
  }
}

class Opening implements HeldKeys {
  private readonly items: HeldInput[] = [];
  private sessionId: string | null = null;
  private target: TypeAheadTarget | null = null;
  private taking = true;
  private delivering = false;
  private ended = false;
  private readonly giveUp: number;

  constructor(
    private readonly board: TypeAheadBoard,
    private readonly win: Window,
    private readonly readClipboard: () => Promise<string>,
  ) {
    win.addEventListener('keydown', this.onKey, true);
    win.addEventListener('focusin', this.onFocus, true);
    this.giveUp = win.setTimeout(() => this.cancel(), GIVE_UP_MS);
  }

  opened(sessionId: string): void {
    if (this.ended) return;
    this.sessionId = sessionId;
    const target = this.board.viewOf(sessionId);
    if (target) this.deliverTo(target);
  }

  cancel(): void {
    this.items.length = 0;
    this.end();
  }

  waitsFor(sessionId: string): boolean {
    return !this.ended && this.sessionId === sessionId && !this.target;
  }

  deliverTo(target: TypeAheadTarget): void {
    if (this.ended || this.target) return;
    this.target = target;
    void this.drain();
  }

  /** The user put the keyboard somewhere else: what follows is typed there. */
  private readonly onFocus = (e: FocusEvent) => {
    const own = this.target?.textarea ?? this.board.viewOf(this.sessionId)?.textarea;
    if (own && e.target === own) return;
    if (isField(e.target) || (e.target instanceof HTMLElement && e.target.closest('.xterm')))
      this.stopTaking();
  };

  private readonly onKey = (e: KeyboardEvent) => {
    // A key the page ran a shortcut for is not typed as well.
    if (!this.taking || e.defaultPrevented || e.isComposing || e.keyCode === 229) return;
    if (isField(e.target)) return;
    let item: HeldInput | undefined;
    if (isPasteKey(e)) item = { kind: 'paste' };
    else {
      const data = typedAheadBytes(e, this.target?.applicationCursor() ?? false);
      if (data !== undefined) item = { kind: 'bytes', data };
    }
    if (!item) return;
    // Neither the button that has the keyboard nor a view's own handling sees it.
    e.preventDefault();
    e.stopPropagation();
    this.items.push(item);
    if (this.target && !this.delivering) void this.drain();
  };

  /** Hands the held input over in order, a paste once the clipboard is read. */
  private async drain(): Promise<void> {
    const target = this.target;
    if (!target || this.delivering) return;
    this.delivering = true;
    try {
      while (this.items.length > 0 && !this.ended) {
        const item = this.items.shift()!;
        if (item.kind === 'bytes') target.input(item.data);
        else {
          const text = await this.readClipboard().catch(() => '');
          if (text && !this.ended) target.paste(text);
        }
      }
    } finally {
      this.delivering = false;
    }
    // Once all is handed over, the view takes its keys itself.
    this.end();
  }

  private stopTaking(): void {
    this.taking = false;
    this.win.removeEventListener('keydown', this.onKey, true);
    this.win.removeEventListener('focusin', this.onFocus, true);
    if (this.items.length === 0 && !this.delivering) this.end();
  }

  private end(): void {
    if (this.ended) return;
    this.ended = true;
    this.stopTaking();
    this.win.clearTimeout(this.giveUp);
    this.board.forget(this);
  }
}

/** The terminals being opened and the views shown, matched by session. */
export class TypeAheadBoard {
  private readonly openings = new Set<Opening>();
  private readonly views = new Map<string, TypeAheadTarget>();

  constructor(
    private readonly win: Window = window,
    private readonly readClipboard: () => Promise<string> = clipboardText,
  ) {}

  /** A new terminal was asked for: keys typed from now on wait for its view. */
  hold(): HeldKeys {
    const opening = new Opening(this, this.win, this.readClipboard);
    this.openings.add(opening);
    return opening;
  }

  /** A view of the session shows; it takes what was held for it. The returned function ends that. */
  viewShown(sessionId: string, target: TypeAheadTarget): () => void {
    this.views.set(sessionId, target);
    for (const opening of this.openings) if (opening.waitsFor(sessionId)) opening.deliverTo(target);
    return () => {
      if (this.views.get(sessionId) === target) this.views.delete(sessionId);
    };
  }

  viewOf(sessionId: string | null): TypeAheadTarget | undefined {
    return sessionId === null ? undefined : this.views.get(sessionId);
  }

  forget(opening: Opening): void {
    this.openings.delete(opening);
  }
}

/** The page's board. */
export const typeAhead = new TypeAheadBoard();
