import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

// jsdom has no canvas or WebGL; the emulator manages without them.
vi.hoisted(() => {
  HTMLCanvasElement.prototype.getContext = (() => null) as never;
});
vi.mock('@xterm/addon-webgl', () => ({
  WebglAddon: class {
    constructor() {
      throw new Error('WebGL2 is not available');
    }
  },
}));
import { TerminalController } from './TerminalController';
import { typeAhead, typedAheadBytes, TypeAheadBoard } from './typeAhead';
import type { TerminalIo } from './types';
import type { KeyPress } from './xtermKeys';
import { stubMatchMedia } from '../test/jsdomStubs';

const press = (key: string, mods: Partial<KeyPress> = {}, code = ''): KeyPress => ({
  key,
  code,
  ctrlKey: false,
  altKey: false,
  shiftKey: false,
  metaKey: false,
  ...mods,
});

describe('the bytes a key typed ahead sends', () => {
  const cases: [string, KeyPress, boolean, string | undefined][] = [
    ['a letter', press('v'), false, 'v'],
    ['a capital', press('V', { shiftKey: true }), false, 'V'],
    ['a space', press(' '), false, ' '],
    ['a character beyond ASCII', press('한'), false, '한'],
    ['Enter', press('Enter'), false, '\r'],
    ['Backspace', press('Backspace'), false, '\x7f'],
    ['Ctrl+Backspace', press('Backspace', { ctrlKey: true }), false, '\x08'],
    ['Tab', press('Tab'), false, '\t'],
    ['Shift+Tab', press('Tab', { shiftKey: true }), false, '\x1b[Z'],
    ['Escape', press('Escape'), false, '\x1b'],
    ['Ctrl+C', press('c', { ctrlKey: true }, 'KeyC'), false, '\x03'],
    ['Ctrl+[', press('[', { ctrlKey: true }), false, '\x1b'],
    ['Ctrl+2, as xterm', press('2', { ctrlKey: true }, 'Digit2'), false, '\x00'],
    ['Alt+b', press('b', { altKey: true }, 'KeyB'), false, '\x1bb'],
    ['Alt+Left, as xterm', press('ArrowLeft', { altKey: true }, 'ArrowLeft'), false, '\x1b[1;3D'],
    ['an arrow', press('ArrowUp', {}, 'ArrowUp'), false, '\x1b[A'],
    ['an arrow in cursor keys mode', press('ArrowUp', {}, 'ArrowUp'), true, '\x1bOA'],
    ['Delete', press('Delete'), false, '\x1b[3~'],
    ['F5', press('F5'), false, '\x1b[15~'],
    ['a modifier alone', press('Shift', { shiftKey: true }), false, undefined],
    [
      'Ctrl+Shift+T, a shortcut of the page',
      press('T', { ctrlKey: true, shiftKey: true }),
      false,
      undefined,
    ],
    ['Meta+a', press('a', { metaKey: true }), false, undefined],
    ['a key that sends nothing', press('AudioVolumeUp'), false, undefined],
  ];
  it.each(cases)('%s', (_name, key, applicationCursor, bytes) => {
    expect(typedAheadBytes(key, applicationCursor)).toBe(bytes);
  });
});

// ---- a new terminal's view taking what was typed while it opened ----

class NoResizeObserver {
  observe() {}
  unobserve() {}
  disconnect() {}
}

const made: { controller: TerminalController; container: HTMLElement }[] = [];

function view(sessionId: string) {
  const container = document.createElement('div');
  document.body.appendChild(container);
  const writes: string[] = [];
  const io: TerminalIo = {
    write: async (_id, data) => void writes.push(data),
    answer: async () => {},
    claimAnswers: async () => {},
    resize: async () => {},
  };
  const controller = new TerminalController(container, { sessionId, io, fit: () => {} });
  made.push({ controller, container });
  return { controller, writes };
}

/** A key as the browser gives it to the element with the keyboard; whether it went on. */
function type(target: HTMLElement, key: string, init: KeyboardEventInit = {}): boolean {
  return target.dispatchEvent(
    new KeyboardEvent('keydown', { key, bubbles: true, cancelable: true, ...init }),
  );
}

let button: HTMLButtonElement;
beforeEach(() => {
  vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout', 'requestAnimationFrame'] });
  vi.stubGlobal('ResizeObserver', NoResizeObserver);
  stubMatchMedia();
  button = document.createElement('button');
  document.body.appendChild(button);
  button.focus();
});

afterEach(() => {
  for (const m of made.splice(0)) {
    m.controller.dispose();
    m.container.remove();
  }
  button.remove();
  vi.useRealTimers();
  vi.unstubAllGlobals();
});

describe('keys typed while a terminal opens', () => {
  it('reach its session in order once its view shows, and never the button that opened it', () => {
    const held = typeAhead.hold();
    const clicked = vi.fn();
    button.addEventListener('click', clicked);
    const went = ['v', 'i', 'm', ' ', 'Enter'].map((k) => type(button, k));
    expect(went).toEqual([false, false, false, false, false]);
    held.opened('s1');
    const { writes } = view('s1');
    expect(writes.join('')).toBe('vim \r');
    expect(clicked).not.toHaveBeenCalled();
    // Then the view takes its keys itself.
    expect(type(button, 'x')).toBe(true);
  });

  it('reach it when the view showed before the page learnt the session was its', () => {
    const held = typeAhead.hold();
    type(button, 'l');
    type(button, 's');
    const { writes } = view('s2');
    expect(writes).toEqual([]);
    held.opened('s2');
    expect(writes.join('')).toBe('ls');
  });

  it('a paste key pastes the clipboard the program reads, in its place among the keys', async () => {
    let give: (text: string) => void = () => {};
    const board = new TypeAheadBoard(window, () => new Promise((resolve) => (give = resolve)));
    const held = board.hold();
    type(button, 'a');
    type(button, 'v', { ctrlKey: true, code: 'KeyV' });
    type(button, 'Enter');
    held.opened('s3');
    const input: string[] = [];
    board.viewShown('s3', {
      input: (d) => input.push(d),
      paste: (t) => input.push(`paste:${t}`),
      applicationCursor: () => false,
      textarea: undefined,
    });
    expect(input).toEqual(['a']);
    give('echo hi');
    await vi.waitFor(() => expect(input).toEqual(['a', 'paste:echo hi', '\r']));
  });

  it('a text field the user moves to keeps its own keys', () => {
    typeAhead.hold().opened('s4');
    const field = document.createElement('input');
    document.body.appendChild(field);
    field.focus();
    expect(type(field, 'q')).toBe(true);
    field.remove();
  });

  it('a key the page ran a shortcut for is not typed as well', () => {
    const shortcut = (e: KeyboardEvent) => {
      if (e.ctrlKey && e.key === 'b') e.preventDefault();
    };
    window.addEventListener('keydown', shortcut, true);
    const held = typeAhead.hold();
    type(button, 'b', { ctrlKey: true, code: 'KeyB' });
    type(button, 'c', { ctrlKey: true, code: 'KeyC' });
    held.opened('s6');
    const { writes } = view('s6');
    expect(writes).toEqual(['\x03']);
    window.removeEventListener('keydown', shortcut, true);
  });

  it('a terminal that did not open gets none, and the keys after it are the page ones again', () => {
    const held = typeAhead.hold();
    type(button, 'z');
    held.cancel();
    const { writes } = view('s5');
    expect(writes).toEqual([]);
    expect(type(button, 'z')).toBe(true);
  });
});
