import type { Terminal } from '@xterm/xterm';

// macOS's Korean input method reports syllables through replacement and
// insert events that the emulator's composition handling sends twice or out of
// order. These adjustments reach into the emulator's private composition
// helper so that each syllable reaches the shell exactly once, in order.

interface CoreService {
  triggerDataEvent(data: string, wasUserInput?: boolean): void;
}

interface CompositionHelper {
  compositionstart: (...a: unknown[]) => unknown;
  compositionend: (...a: unknown[]) => unknown;
  keydown: (ev: KeyboardEvent) => boolean;
  _handleAnyTextareaChanges?: () => void;
  _isComposing?: boolean;
  _isSendingComposition?: boolean;
  _compositionView?: HTMLElement;
  _coreService?: CoreService;
  _textarea?: HTMLTextAreaElement;
}

const isObj = (v: unknown): v is Record<string, unknown> => typeof v === 'object' && v !== null;

function isHelper(v: unknown): v is CompositionHelper {
  return (
    isObj(v) && typeof v.compositionstart === 'function' && typeof v.compositionend === 'function'
  );
}

/** Depth-first search through "_" members, at most 4 levels below the start. */
function findHelper(start: unknown, seen: Set<unknown>, depth = 0): CompositionHelper | null {
  if (!isObj(start) || seen.has(start) || depth > 4) return null;
  seen.add(start);
  if (isHelper(start._compositionHelper)) return start._compositionHelper;
  for (const key of Object.keys(start)) {
    if (!key.startsWith('_')) continue;
    const found = findHelper(start[key], seen, depth + 1);
    if (found) return found;
  }
  return null;
}

function isHangul(ch: string): boolean {
  const c = ch.codePointAt(0) ?? 0;
  return (
    (c >= 0x1100 && c <= 0x11ff) || (c >= 0x3130 && c <= 0x318f) || (c >= 0xac00 && c <= 0xd7af)
  );
}

export function installMacInput(term: Terminal, container: HTMLElement): { dispose(): void } {
  const seen = new Set<unknown>();
  const termObj = term as unknown as Record<string, unknown>;
  const helper = findHelper(term, seen) ?? findHelper(termObj._core, seen);
  const core = termObj._core as Record<string, unknown> | undefined;
  let coreService: CoreService | undefined = helper?._coreService;
  if (
    !coreService &&
    isObj(core?._coreService) &&
    typeof (core._coreService as Record<string, unknown>).triggerDataEvent === 'function'
  ) {
    coreService = core._coreService as unknown as CoreService;
  }
  const textarea: HTMLTextAreaElement | null =
    helper?._textarea ?? container.querySelector('textarea');

  let pending = '';
  let hasPending = false;
  let justCommitted = false;

  const flush = () => {
    if (pending && coreService) coreService.triggerDataEvent(pending, true);
    pending = '';
    hasPending = false;
    if (textarea) textarea.value = '';
  };

  if (helper) {
    helper.keydown = (ev: KeyboardEvent) => {
      if (helper._isComposing || helper._isSendingComposition || ev.isComposing) return false;
      if (ev.key === 'Process' || ev.key === 'Dead' || ev.keyCode === 229) return false;
      if (ev.key.length === 1 && ev.key.charCodeAt(0) >= 128) return false;
      flush();
      return true;
    };
    helper.compositionend = () => {
      helper._isComposing = false;
      helper._compositionView?.classList.remove('active');
      const value = textarea?.value ?? '';
      if (textarea) textarea.value = '';
      if (value && coreService) coreService.triggerDataEvent(value, true);
      justCommitted = true;
    };
    helper._handleAnyTextareaChanges = () => {};
  }

  const onInput = (e: Event) => {
    const ev = e as InputEvent;
    if (
      justCommitted &&
      (ev.inputType === 'insertFromComposition' || ev.inputType === 'insertText')
    ) {
      justCommitted = false;
      ev.stopImmediatePropagation();
      return;
    }
    if (ev.inputType === 'insertReplacementText') {
      pending = ev.data ?? '';
      hasPending = true;
      ev.stopImmediatePropagation();
      return;
    }
    if (ev.inputType === 'insertText') {
      if (ev.data && isHangul(ev.data)) {
        if (hasPending) flush();
        pending = ev.data;
        hasPending = true;
        ev.stopImmediatePropagation();
        return;
      }
      if (hasPending) flush();
    }
  };
  container.addEventListener('input', onInput, true);
  textarea?.addEventListener('input', onInput, true);
  return {
    dispose() {
      container.removeEventListener('input', onInput, true);
      textarea?.removeEventListener('input', onInput, true);
    },
  };
}
