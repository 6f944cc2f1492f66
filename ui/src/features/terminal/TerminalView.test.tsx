import type { Terminal } from '@xterm/xterm';
import { act, StrictMode } from 'react';
import { createRoot } from 'react-dom/client';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { sessionOutput } from '../../emulator/outputRouter';
import { TerminalView } from './TerminalView';

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

vi.hoisted(() => {
  HTMLCanvasElement.prototype.getContext = (() => null) as never;
  window.matchMedia = ((q: string) => ({
    matches: false,
    media: q,
    addListener() {},
    removeListener() {},
    addEventListener() {},
    removeEventListener() {},
  })) as never;
});
vi.mock('@xterm/addon-webgl', () => ({
  WebglAddon: class {
    constructor() {
      throw new Error('WebGL2 is not available');
    }
  },
}));
// The core is not there: commands succeed with nothing, and the test feeds the output itself.
vi.mock('../../api', () => ({
  sessionWrite: () => Promise.resolve(null),
  sessionAnswer: () => Promise.resolve(null),
  sessionClaimAnswers: () => Promise.resolve(null),
  sessionResize: () => Promise.resolve(null),
  onSessionOutput: () => Promise.resolve(() => {}),
  releaseAll: () => {},
}));

let emulators: Record<string, Terminal[]>;
const roots: (() => void)[] = [];

beforeEach(() => {
  emulators = {};
  window.__nuvrelTerminalHooks = {
    onTerminal: (id, term) => (emulators[id] ??= []).push(term),
  };
});

afterEach(() => {
  for (const unmount of roots.splice(0)) unmount();
  delete window.__nuvrelTerminalHooks;
});

function mount(node: React.ReactNode) {
  const el = document.createElement('div');
  document.body.append(el);
  const root = createRoot(el);
  act(() => root.render(node));
  roots.push(() => {
    act(() => root.unmount());
    el.remove();
  });
  return (next: React.ReactNode) => act(() => root.render(next));
}

const lines = (term: Terminal) => {
  const b = term.buffer.active;
  return Array.from({ length: 3 }, (_, i) => b.getLine(i)!.translateToString(true));
};

const parsed = (term: Terminal) => new Promise<void>((r) => term.write('', r));

describe('terminal view under strict mode', () => {
  it('the emulator that stays shows the screen handed in, once, before new output', async () => {
    const view = (
      <StrictMode>
        <TerminalView sessionId="s1" initialData={'replayed screen\r\n'} />
      </StrictMode>
    );
    const rerender = mount(view);
    rerender(view);
    const created = emulators.s1;
    expect(created.length).toBe(2); // strict mode mounts, tears down and mounts again
    const live = created.at(-1)!;
    // What came after the screen handed in, for each of the two watches: nothing here.
    for (let i = 0; i < 2; i++) sessionOutput.deliver({ session_id: 's1', data: [], replay: true });
    sessionOutput.deliver({ session_id: 's1', data: [...new TextEncoder().encode('prompt$ ')] });
    // Output reaches the emulator with the next frame (a timer on a hidden page).
    await vi.waitFor(async () => {
      await parsed(live);
      expect(lines(live)).toEqual(['replayed screen', 'prompt$ ', '']);
    });
    expect(sessionOutput.sessionCount).toBe(1); // the torn-down emulator no longer takes output
  });

  it('a view of another session gets no screen handed in', async () => {
    const rerender = mount(<TerminalView sessionId="s1" initialData={'replayed\r\n'} />);
    rerender(<TerminalView sessionId="s2" initialData={'replayed\r\n'} />);
    const other = emulators.s2[0];
    await parsed(other);
    expect(lines(other)[0]).toBe('');
  });
});
