import type { Terminal } from '@xterm/xterm';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

// jsdom has no canvas; the emulator's colour helpers and renderers manage without one.
vi.hoisted(() => {
  HTMLCanvasElement.prototype.getContext = (() => null) as never;
});

// No WebGL in jsdom: the emulator stays on its default renderer, as in a browser without it.
vi.mock('@xterm/addon-webgl', () => ({
  WebglAddon: class {
    constructor() {
      throw new Error('WebGL2 is not available');
    }
  },
}));
import { DEFAULT_SETTINGS, LIGHT_TERMINAL_THEME, type AppSettings } from '../lib/settings';
import { rememberSessionSize } from './sessionSizes';
import { TerminalController } from './TerminalController';
import type { TerminalIo } from './types';
import { stubMatchMedia } from '../test/jsdomStubs';

// jsdom lays nothing out: the emulator runs for real, but its container's size and the fit
// are scripted, and the resize observer is one the test fires.

class ManualResizeObserver {
  static all: ManualResizeObserver[] = [];
  constructor(private readonly callback: ResizeObserverCallback) {
    ManualResizeObserver.all.push(this);
  }
  observe() {}
  unobserve() {}
  disconnect() {
    ManualResizeObserver.all = ManualResizeObserver.all.filter((o) => o !== this);
  }
  static fire() {
    for (const o of ManualResizeObserver.all) o.callback([], o as unknown as ResizeObserver);
  }
}

interface Rig {
  controller: TerminalController;
  term: Terminal;
  container: HTMLElement;
  resizes: [number, number][];
  writes: string[];
  /** The emulator's answers to queries, and claims to answer them ("claim"), in order. */
  answers: string[];
  /** The size the next fit gives, as if the container had that many cells. */
  layout: { cols: number; rows: number; width: number; height: number };
}

const rigs: Rig[] = [];

function rig(options: { active?: boolean; settings?: AppSettings; initialData?: string } = {}) {
  const container = document.createElement('div');
  document.body.appendChild(container);
  const layout = { cols: 122, rows: 46, width: 1000, height: 800 };
  Object.defineProperty(container, 'clientWidth', { get: () => layout.width });
  Object.defineProperty(container, 'clientHeight', { get: () => layout.height });
  const resizes: [number, number][] = [];
  const writes: string[] = [];
  const answers: string[] = [];
  const io: TerminalIo = {
    write: async (_id, data) => void writes.push(data),
    answer: async (_id, data) => void answers.push(data),
    claimAnswers: async () => void answers.push('claim'),
    resize: async (_id, cols, rows) => void resizes.push([cols, rows]),
  };
  const controller = new TerminalController(container, {
    sessionId: 's1',
    io,
    fit: (term) => {
      if (term.cols !== layout.cols || term.rows !== layout.rows)
        term.resize(layout.cols, layout.rows);
    },
    ...options,
  });
  const r: Rig = {
    controller,
    term: controller.terminal,
    container,
    resizes,
    writes,
    answers,
    layout,
  };
  rigs.push(r);
  return r;
}

/** Runs start-up: font check, two frames, the 200 ms size and the re-fits. */
const settle = (ms = 1000) => vi.advanceTimersByTime(ms);

function written(term: Terminal): Promise<void> {
  return new Promise((resolve) => term.write('', resolve));
}

/** Everything handed to the emulator so far has been parsed. */
async function parsed(term: Terminal): Promise<void> {
  const done = written(term);
  settle(10);
  await done;
}

function screenText(term: Terminal): string[] {
  const b = term.buffer.active;
  const out: string[] = [];
  for (let i = 0; i < b.length; i++) out.push(b.getLine(i)!.translateToString(true));
  return out;
}

beforeEach(() => {
  vi.useFakeTimers({
    toFake: [
      'setTimeout',
      'clearTimeout',
      'setInterval',
      'clearInterval',
      'requestAnimationFrame',
      'cancelAnimationFrame',
    ],
  });
  vi.stubGlobal('ResizeObserver', ManualResizeObserver);
  stubMatchMedia();
});

afterEach(() => {
  localStorage.clear();
  for (const r of rigs.splice(0)) {
    r.controller.dispose();
    r.container.remove();
  }
  vi.useRealTimers();
  vi.unstubAllGlobals();
  vi.restoreAllMocks();
});

describe('the size the session is told', () => {
  it('start-up tells the fitted size, and the re-fits only a change', () => {
    const r = rig();
    settle(150);
    expect(r.term.cols).toBe(122);
    r.layout.cols = 120; // the font settled between the re-fits
    settle(1000);
    expect(r.resizes.at(-1)).toEqual([120, 46]);
    const count = r.resizes.length;
    settle(1000);
    expect(r.resizes.length).toBe(count);
  });

  it('a view resized while hidden ends at its emulator size after activation and a small widening', () => {
    const a = rig();
    settle();
    a.controller.setActive(false);
    // The window shrinks while the view is hidden: nothing is fitted or sent.
    a.layout.cols = 97;
    a.layout.width = 800;
    const hidden = a.resizes.length;
    ManualResizeObserver.fire();
    settle();
    expect(a.resizes.length).toBe(hidden);
    expect(a.term.cols).toBe(122);

    a.controller.setActive(true);
    settle(500);
    expect(a.resizes.slice(hidden)).toEqual([[97, 46]]); // activation: one message

    // Back to the first width, 4 px at a time: every step ends where the emulator is.
    for (const [width, cols] of [
      [804, 98],
      [1000, 122],
    ]) {
      a.layout.width = width;
      a.layout.cols = cols;
      ManualResizeObserver.fire();
      settle(100);
      expect(a.resizes.at(-1)).toEqual([a.term.cols, a.term.rows]);
      expect(a.term.cols).toBe(cols);
    }
  });

  it.each([
    ['without a change of size', 122],
    ['when the fit changes the size', 100],
  ])('activation sends exactly one resize %s', (_name, cols) => {
    const r = rig();
    settle();
    r.controller.setActive(false);
    r.layout.cols = cols;
    const before = r.resizes.length;
    r.controller.setActive(true);
    settle(500);
    expect(r.resizes.slice(before)).toEqual([[cols, 46]]);
  });

  it('changes below 3 px are ignored, larger ones fit once after the debounce', () => {
    const r = rig();
    settle();
    ManualResizeObserver.fire(); // remembers the element's size
    settle(100);
    const before = r.resizes.length;
    r.layout.width += 2;
    r.layout.cols = 123;
    ManualResizeObserver.fire();
    settle(100);
    expect(r.resizes.length).toBe(before);
    r.layout.width += 2; // 4 px from the remembered size now
    ManualResizeObserver.fire();
    ManualResizeObserver.fire();
    settle(40);
    expect(r.resizes.length).toBe(before);
    settle(20);
    expect(r.resizes.slice(before)).toEqual([[123, 46]]);
  });

  it('a disposed controller sends nothing more', () => {
    const r = rig();
    r.controller.dispose();
    settle(2000);
    ManualResizeObserver.fire();
    settle(100);
    expect(r.resizes).toEqual([]);
  });
});

describe('output', () => {
  it('output is parsed in the task that hands it over; a split character is written once, whole', () => {
    const r = rig();
    const consumed: number[] = [];
    const bytes = new TextEncoder().encode('가나\r\n');
    r.controller.write(bytes.subarray(0, 4), (n) => consumed.push(n)); // 가 and one byte of 나
    r.controller.write(bytes.subarray(4, 5), (n) => consumed.push(n)); // only a continuation byte
    // No frame or timer in between: the echo is on the screen in the frame that follows.
    expect(consumed).toEqual([4, 1]);
    expect(screenText(r.term)[0]).toBe('가');
    r.controller.write(bytes.subarray(5), (n) => consumed.push(n));
    expect(consumed).toEqual([4, 1, 3]);
    expect(screenText(r.term)[0]).toBe('가나');
    // A flood's pieces too, one after another.
    const line = new TextEncoder().encode('x'.repeat(79) + '\r\n');
    const piece = new Uint8Array(line.length * 2000);
    for (let i = 0; i < 2000; i++) piece.set(line, i * line.length);
    r.controller.write(piece, (n) => consumed.push(n));
    r.controller.write(piece, (n) => consumed.push(n));
    expect(consumed.slice(3)).toEqual([piece.length, piece.length]);
  });

  it('the screen handed in comes before any output', async () => {
    const r = rig({ initialData: 'replayed\r\n' });
    r.controller.write(new TextEncoder().encode('new'));
    settle(10);
    const done = written(r.term);
    settle(10);
    await done;
    expect(screenText(r.term).slice(0, 2)).toEqual(['replayed', 'new']);
  });

  it('working-directory reports reach the latest callback', async () => {
    const r = rig();
    const seen: string[] = [];
    r.controller.onCwdChange = () => seen.push('stale');
    r.controller.onCwdChange = (p) => seen.push(p);
    r.controller.write(new TextEncoder().encode('\x1b]7;file://host/tmp/a%20b\x1b\\'));
    r.controller.write(new TextEncoder().encode('\x1b]7;not a path\x07'));
    settle(10);
    const done = written(r.term);
    settle(10);
    await done;
    expect(seen).toEqual(['/tmp/a b']);
  });

  it('after dispose, output is dropped without error', () => {
    const r = rig();
    r.controller.dispose();
    expect(() => r.controller.write(new Uint8Array([65]))).not.toThrow();
  });
});

describe('output drawn again', () => {
  const encode = (text: string) => new TextEncoder().encode(text);
  // Device attributes (two kinds), colours, cursor position, a mode and the status report.
  const QUERIES = '\x1b[c\x1b[>c\x1b]10;?\x1b\\\x1b]11;?\x07\x1b[6n\x1b[?2004$p\x1b[5n';

  it('nothing the emulator answers to it reaches the session; typing meanwhile does', async () => {
    const r = rig();
    // Keys typed while the replay is still being parsed (a sequence of the test's own).
    r.term.parser.registerCsiHandler({ final: 'z' }, () => {
      r.term.input('ls', true);
      return true;
    });
    r.controller.write(encode(`prompt$ ${QUERIES}\x1b[z${QUERIES}`), undefined, true);
    await parsed(r.term);
    expect(r.writes).toEqual(['ls']);
    expect(r.answers).toEqual(['claim']);
    // A program that asks now is answered, as an answer rather than as typing.
    r.controller.write(encode('\x1b[c'));
    await parsed(r.term);
    expect(r.writes).toEqual(['ls']);
    expect(r.answers).toEqual(['claim', '\x1b[?1;2c']);
  });

  it('a screen handed in is not answered; what came after it is, once, as live output', async () => {
    const r = rig({ initialData: `torn-off$ ${QUERIES}` });
    await parsed(r.term);
    expect(r.answers).toEqual(['claim']);
    r.controller.write(encode('\x1b[c'), undefined, true); // what came after the screen
    await parsed(r.term);
    expect(r.answers).toEqual(['claim', '\x1b[?1;2c']);
    r.controller.write(encode('\x1b[5n'), undefined, true); // a later replay is held again
    await parsed(r.term);
    expect(r.answers).toEqual(['claim', '\x1b[?1;2c']);
  });

  it.each([
    ['its next output', (r: Rig) => r.controller.write(encode('redrawn'))],
    ['a bound', () => settle(150)],
  ])(
    'is drawn at the size the session had; then the view fits and the session is told a row less, and its size again after %s',
    async (_, stepBack) => {
      rememberSessionSize('s1', { cols: 100, rows: 30 });
      const r = rig();
      expect([r.term.cols, r.term.rows]).toEqual([100, 30]);
      settle(); // the view was fitted before the replay came
      r.resizes.length = 0;
      // A full-screen program's last column: the 100th where it was drawn.
      r.controller.write(encode('\x1b[?1049h\x1b[1;999HE'), undefined, true);
      await parsed(r.term);
      expect(screenText(r.term)[0]).toBe(' '.repeat(99) + 'E');
      expect([r.term.cols, r.term.rows]).toEqual([122, 46]);
      await vi.advanceTimersByTimeAsync(0);
      expect(r.resizes).toEqual([[122, 45]]);
      stepBack(r);
      expect(r.resizes).toEqual([
        [122, 45],
        [122, 46],
      ]);
      settle(300);
      expect(r.resizes).toHaveLength(2);
    },
  );
});

describe('answers to queries with two views of a session', () => {
  const encode = (text: string) => new TextEncoder().encode(text);
  const ask = async (...rs: Rig[]) => {
    for (const r of rs) r.controller.write(encode('\x1b[c\x1b[6n'));
    for (const r of rs) await parsed(r.term);
  };

  it('the shown view answers, once; typing goes from either; a view that shows or takes the focus claims', async () => {
    const tab = rig(); // the tab's own view, shown
    const pane = rig({ active: false }); // a split pane of the same session, not focused
    expect(tab.answers).toEqual(['claim']);
    expect(pane.answers).toEqual([]);
    await ask(tab, pane);
    expect(tab.answers).toEqual(['claim', '\x1b[?1;2c', '\x1b[1;1R']);
    expect(pane.answers).toEqual([]);

    // The pane is focused and the tab hidden: the pane answers from now on.
    tab.controller.setActive(false);
    pane.controller.setActive(true);
    expect(pane.answers).toEqual(['claim']);
    tab.answers.length = 0;
    await ask(tab, pane);
    expect(tab.answers).toEqual([]);
    expect(pane.answers).toEqual(['claim', '\x1b[?1;2c', '\x1b[1;1R']);

    // Keys go from the view they are typed in, whichever answers.
    tab.term.input('a', true);
    pane.term.input('b', true);
    expect([tab.writes, pane.writes]).toEqual([['a'], ['b']]);

    // Focus claims for the page, at once (ahead of the emulator's own focus report).
    await vi.advanceTimersByTimeAsync(0);
    pane.answers.length = 0;
    pane.term.textarea!.dispatchEvent(new FocusEvent('focus'));
    expect(pane.answers).toEqual(['claim']);
  });

  it('with no view shown the newest answers; when it goes, the other does', async () => {
    const tab = rig({ active: false });
    const pane = rig({ active: false });
    await ask(tab, pane);
    expect([tab.answers, pane.answers]).toEqual([[], ['\x1b[?1;2c', '\x1b[1;1R']]);
    pane.controller.dispose();
    await ask(tab);
    expect(tab.answers).toEqual(['\x1b[?1;2c', '\x1b[1;1R']);
  });
});

describe('the default renderer', () => {
  // No WebGL in jsdom: the emulator is drawn by its default renderer, as on a machine whose
  // WebGL is drawn in software.
  it('blinks the cursor by the page timer instead of an animation, in the theme cursor colour', () => {
    const a = rig();
    const b = rig({ settings: { ...DEFAULT_SETTINGS, theme: 'light' } });
    const el = (r: Rig) => r.term.element!;
    expect(el(a).classList.contains('nuvrel-own-blink')).toBe(true);
    expect(el(b).style.getPropertyValue('--nuvrel-cursor')).toBe(LIGHT_TERMINAL_THEME.cursor);
    const off = (r: Rig) => el(r).classList.contains('nuvrel-cursor-off');
    expect([off(a), off(b)]).toEqual([false, false]);
    vi.advanceTimersByTime(500);
    expect([off(a), off(b)]).toEqual([true, true]);
    vi.advanceTimersByTime(500);
    expect([off(a), off(b)]).toEqual([false, false]);
    a.controller.dispose();
    expect(el(a).classList.contains('nuvrel-own-blink')).toBe(false);
    vi.advanceTimersByTime(500);
    expect([off(a), off(b)]).toEqual([false, true]);
  });
});

describe('scroll position across hiding', () => {
  async function fill(r: Rig, lines: number, from = 0) {
    let text = '';
    for (let i = from; i < from + lines; i++) text += `line ${i}\r\n`;
    r.controller.write(new TextEncoder().encode(text));
    settle(10);
    const done = written(r.term);
    settle(10);
    await done;
  }

  it('a view at the bottom is at the bottom again, with what came while hidden', async () => {
    const r = rig();
    settle();
    await fill(r, 100);
    r.controller.setActive(false);
    await fill(r, 50, 100);
    r.term.scrollToTop(); // whatever the page did to the hidden element meanwhile
    r.controller.setActive(true);
    settle(500);
    const b = r.term.buffer.active;
    expect(b.viewportY).toBe(b.baseY);
  });

  it('a view the user scrolled up keeps its line', async () => {
    const r = rig();
    settle();
    await fill(r, 100);
    r.term.scrollToLine(20);
    r.controller.setActive(false);
    await fill(r, 50, 100);
    r.term.scrollToTop();
    r.controller.setActive(true);
    settle(500);
    expect(r.term.buffer.active.viewportY).toBe(20);
  });
});

describe('the keyboard', () => {
  it('a view that shows takes it at once, before any frame, unless a field of the page has it', () => {
    const button = document.createElement('button');
    document.body.appendChild(button);
    button.focus();
    const opened = rig();
    // No frame has run: keys typed now are already the new view's.
    expect(document.activeElement).toBe(opened.term.textarea);

    const field = document.createElement('input');
    document.body.appendChild(field);
    field.focus();
    opened.controller.setActive(false);
    opened.controller.setActive(true);
    settle();
    expect(document.activeElement).toBe(field);
    button.remove();
    field.remove();
  });

  // key, code, keyCode, modifiers (c ctrl, a alt, s shift), what the session gets
  const KEYS: [string, string, number, string, string][] = [
    ['ArrowUp', 'ArrowUp', 38, 'a', '\x1b[1;3A'],
    ['ArrowDown', 'ArrowDown', 40, 'a', '\x1b[1;3B'],
    ['ArrowRight', 'ArrowRight', 39, 'a', '\x1b[1;3C'],
    ['ArrowLeft', 'ArrowLeft', 37, 'a', '\x1b[1;3D'],
    ['ArrowUp', 'ArrowUp', 38, 'c', '\x1b[1;5A'],
    ['ArrowLeft', 'ArrowLeft', 37, 'as', '\x1b[1;4D'],
    ['ArrowRight', 'ArrowRight', 39, 'cs', '\x1b[1;6C'],
    ['ArrowDown', 'ArrowDown', 40, 'ca', '\x1b[1;7B'],
    ['Home', 'Home', 36, 's', '\x1b[1;2H'],
    ['Home', 'Home', 36, 'a', '\x1b[1;3H'],
    ['End', 'End', 35, 'c', '\x1b[1;5F'],
    ['PageUp', 'PageUp', 33, 'a', '\x1b[5;3~'],
    ['PageDown', 'PageDown', 34, 'a', '\x1b[6;3~'],
    ['PageUp', 'PageUp', 33, 'c', '\x1b[5;5~'],
    ['PageDown', 'PageDown', 34, 'ca', '\x1b[6;7~'],
    ['Insert', 'Insert', 45, 'a', '\x1b[2;3~'],
    ['Delete', 'Delete', 46, 's', '\x1b[3;2~'],
    ['F1', 'F1', 112, 's', '\x1b[1;2P'],
    ['F3', 'F3', 114, 'cs', '\x1b[1;6R'],
    ['F5', 'F5', 116, 'c', '\x1b[15;5~'],
    ['F12', 'F12', 123, 'a', '\x1b[24;3~'],
    [' ', 'Space', 32, 'c', '\x00'],
    ['2', 'Digit2', 50, 'c', '\x00'],
    ['3', 'Digit3', 51, 'c', '\x1b'],
    ['4', 'Digit4', 52, 'c', '\x1c'],
    ['5', 'Digit5', 53, 'c', '\x1d'],
    ['6', 'Digit6', 54, 'c', '\x1e'],
    ['7', 'Digit7', 55, 'c', '\x1f'],
    ['8', 'Digit8', 56, 'c', '\x7f'],
    ['/', 'Slash', 191, 'c', '\x1f'],
    ['@', 'Digit2', 50, 'cs', '\x00'],
    ['^', 'Digit6', 54, 'cs', '\x1e'],
    ['_', 'Minus', 189, 'cs', '\x1f'],
    ['Backspace', 'Backspace', 8, 'a', '\x1b\x7f'],
    ['b', 'KeyB', 66, 'a', '\x1bb'],
  ];
  it.each(KEYS)('%s (%s, %i) with %s sends %j, as xterm does', (key, code, keyCode, mods, sent) => {
    const r = rig();
    const event = new KeyboardEvent('keydown', {
      key,
      code,
      keyCode,
      ctrlKey: mods.includes('c'),
      altKey: mods.includes('a'),
      shiftKey: mods.includes('s'),
      bubbles: true,
      cancelable: true,
    });
    r.term.textarea!.dispatchEvent(event);
    expect(r.writes).toEqual([sent]);
    expect(event.defaultPrevented).toBe(true);
  });

  it('Shift with Page Up scrolls the view and sends nothing', () => {
    const r = rig();
    const init = { key: 'PageUp', code: 'PageUp', keyCode: 33, shiftKey: true, bubbles: true };
    r.term.textarea!.dispatchEvent(new KeyboardEvent('keydown', init));
    expect(r.writes).toEqual([]);
  });
});

describe('settings', () => {
  const light: AppSettings = { ...DEFAULT_SETTINGS, theme: 'light', terminalFontSize: 17 };

  it('an active view takes new options at once', () => {
    const r = rig({ settings: DEFAULT_SETTINGS });
    r.controller.applySettings(light);
    expect(r.term.options.fontSize).toBe(17);
    expect(r.term.options.theme).toEqual(LIGHT_TERMINAL_THEME);
  });

  it('a hidden view keeps its options until it is shown, then takes the latest', () => {
    const r = rig({ settings: DEFAULT_SETTINGS, active: false });
    r.controller.applySettings({ ...light, terminalFontSize: 15 });
    r.controller.applySettings(light);
    expect(r.term.options.fontSize).toBe(14);
    r.controller.setActive(true);
    expect(r.term.options.fontSize).toBe(17);
  });
});

describe('search', () => {
  it('the number shown is the highlighted match, forwards and backwards, wrapping', async () => {
    const r = rig();
    r.controller.write(new TextEncoder().encode('a needle x needle\r\nneedle\r\nNEEDLE\r\n'));
    settle(10);
    const done = written(r.term);
    settle(10);
    await done;
    const steps = [
      r.controller.findNext('needle'),
      r.controller.findNext('needle'),
      r.controller.findNext('needle'),
      r.controller.findNext('needle'),
      r.controller.findNext('needle'),
      r.controller.findPrevious('needle'),
      r.controller.findPrevious('needle'),
    ].map((c) => `${c.resultIndex}/${c.resultCount}`);
    expect(steps).toEqual(['1/4', '2/4', '3/4', '4/4', '1/4', '4/4', '3/4']);
    expect(r.controller.findNext('haystack')).toEqual({ resultIndex: 0, resultCount: 0 });
  });

  it('typing a query letter by letter numbers the match the emulator selects', async () => {
    const r = rig();
    r.controller.write(new TextEncoder().encode('nxx nexx neex needle\r\n'));
    settle(10);
    const done = written(r.term);
    settle(10);
    await done;
    const shown = ['n', 'ne', 'nee', 'need'].map((q) => {
      const c = r.controller.findNext(q);
      const sel = r.term.getSelectionPosition()!;
      return [`${c.resultIndex}/${c.resultCount}`, sel.start.x];
    });
    // Each step searches on from the previous selection and lands on the first match of the
    // longer query: the number stays 1 while the count shrinks.
    expect(shown).toEqual([
      ['1/4', 0],
      ['1/3', 4],
      ['1/2', 9],
      ['1/1', 14],
    ]);
  });
});
