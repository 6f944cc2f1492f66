import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

type Msg = { cmd: string; args: Record<string, unknown> };
type W = Window & {
  webkit?: unknown;
  __nuvrelEvent?: (name: string, payload: unknown) => void;
  __nuvrelOutput?: (sessionId: string, base64: string, replay?: boolean) => void;
  __nuvrelOutputBytes?: (sessionId: string, data: Uint8Array, replay: boolean) => void;
};

let posted: Msg[];
let answer: (msg: Msg) => unknown;

beforeEach(() => {
  vi.resetModules();
  posted = [];
  answer = () => '{"ok":null}';
  (window as W).webkit = {
    messageHandlers: {
      ipc: {
        postMessage: async (msg: Msg) => {
          posted.push(msg);
          return answer(msg);
        },
      },
    },
  };
});

afterEach(() => {
  delete (window as W).webkit;
  delete (window as W).__nuvrelEvent;
  delete (window as W).__nuvrelOutput;
  delete (window as W).__nuvrelOutputBytes;
  window.history.replaceState(null, '', '/');
});

const fire = (name: string, payload: unknown) => (window as W).__nuvrelEvent!(name, payload);
const settle = () => new Promise((r) => setTimeout(r, 0));

describe('desktop transport', () => {
  it('unwraps ok replies and rejects with the error text unchanged', async () => {
    const { invoke } = await import('./bridge');
    answer = (m) =>
      m.cmd === 'get_app_info'
        ? '{"ok":{"version":"0.2.13"}}'
        : '{"error":"Command nope not found"}';
    await expect(invoke('get_app_info')).resolves.toEqual({ version: '0.2.13' });
    await expect(invoke('nope', { a: 1 })).rejects.toBe('Command nope not found');
    expect(posted).toEqual([
      { cmd: 'get_app_info', args: {} },
      { cmd: 'nope', args: { a: 1 } },
    ]);
  });

  it('a refusal of the message handler itself rejects with its message', async () => {
    const { invoke } = await import('./bridge');
    answer = () => {
      throw new Error('not allowed');
    };
    await expect(invoke('plugin:window|set_size')).rejects.toBe('not allowed');
  });

  it('routes pushed events to the listeners of that name', async () => {
    const { listen } = await import('./bridge');
    const got: unknown[] = [];
    const unlisten = await listen('oauth:connected', (p) => got.push(p));
    fire('oauth:connected', { provider: 'google' });
    fire('oauth:disconnected', { provider: 'google' });
    unlisten();
    fire('oauth:connected', { provider: 'again' });
    expect(got).toEqual([{ provider: 'google' }]);
  });

  it('hands terminal output on as the exact bytes, whatever their length and values', async () => {
    const { listen } = await import('./bridge');
    const got: { session_id: string; data: Uint8Array }[] = [];
    await listen<{ session_id: string; data: Uint8Array }>('session:output', (p) => got.push(p));
    const every = Uint8Array.from({ length: 256 }, (_, i) => i);
    const chunks = [new Uint8Array(0), every.subarray(0, 1), every.subarray(0, 2), every];
    for (const chunk of chunks)
      (window as W).__nuvrelOutput!('s-1', Buffer.from(chunk).toString('base64'));
    (window as W).__nuvrelOutput!('s-1', Buffer.from([7]).toString('base64'), true);
    expect(got.map((p) => p.session_id)).toEqual(['s-1', 's-1', 's-1', 's-1', 's-1']);
    expect(got.map((p) => [...p.data])).toEqual([...chunks.map((c) => [...c]), [7]]);
    // The last one is the session's recent output; live output carries no mark.
    expect(got.map((p) => 'replay' in p)).toEqual([false, false, false, false, true]);
  });

  it('hands output the page extension brings as bytes on as it is, in order with the text path', async () => {
    const { listen } = await import('./bridge');
    const got: { session_id: string; data: Uint8Array; replay?: true }[] = [];
    await listen<(typeof got)[number]>('session:output', (p) => got.push(p));
    const live = Uint8Array.from([0, 255, 13, 10]);
    (window as W).__nuvrelOutputBytes!('s-1', live, false);
    (window as W).__nuvrelOutput!('s-1', Buffer.from([1]).toString('base64'));
    (window as W).__nuvrelOutputBytes!('s-2', Uint8Array.from([7]), true);
    expect(got[0].data).toBe(live);
    expect(got.map((p) => [p.session_id, [...p.data], p.replay])).toEqual([
      ['s-1', [0, 255, 13, 10], undefined],
      ['s-1', [1], undefined],
      ['s-2', [7], true],
    ]);
  });

  it('reports watched sessions and consumed output through the message handler', async () => {
    const { outputFlow } = await import('./bridge');
    const flow = outputFlow();
    flow.watch('s-1', true);
    flow.consumed('s-1', 4096, 12_345.6);
    flow.unwatch('s-1');
    expect(posted).toEqual([
      { output: 'watch', session_id: 's-1', replay: true },
      { output: 'consumed', session_id: 's-1', bytes: 4096, rate: 12_346 },
      { output: 'unwatch', session_id: 's-1' },
    ]);
  });

  it('takes the window label from the query', async () => {
    window.history.replaceState(null, '', '/src/mini-window.html?label=mini-7');
    const { windowLabel } = await import('./bridge');
    expect(windowLabel()).toBe('mini-7');
  });
});

describe('current window', () => {
  it('destroys the window after a close request nobody prevents, and keeps it when one does', async () => {
    const { getCurrentWindow, WINDOW_EVENTS } = await import('./window');
    const win = getCurrentWindow();
    let prevent = false;
    let release!: () => void;
    const unlisten = await win.onCloseRequested(async (ev) => {
      if (prevent) ev.preventDefault();
      await new Promise<void>((r) => (release = r));
    });

    fire(WINDOW_EVENTS.closeRequested, null);
    await settle();
    expect(posted.some((m) => m.cmd === 'plugin:window|destroy')).toBe(false);
    release();
    await settle();
    expect(posted.filter((m) => m.cmd === 'plugin:window|destroy')).toHaveLength(1);

    prevent = true;
    fire(WINDOW_EVENTS.closeRequested, null);
    await settle();
    release();
    await settle();
    expect(posted.filter((m) => m.cmd === 'plugin:window|destroy')).toHaveLength(1);
    unlisten();
  });

  it('starts a native move only from an element that carries the drag attribute', async () => {
    const { installDragRegions, DRAG_REGION_ATTRIBUTE } = await import('./window');
    const start = vi.fn(() => Promise.resolve());
    document.body.innerHTML = `<div id="bar" ${DRAG_REGION_ATTRIBUTE}><button id="btn">x</button></div>`;
    const remove = installDragRegions(document, start);
    const press = (id: string, detail = 1, button = 0) =>
      document
        .getElementById(id)!
        .dispatchEvent(new MouseEvent('mousedown', { bubbles: true, detail, button }));
    press('btn');
    press('bar', 2);
    press('bar', 1, 2);
    expect(start).not.toHaveBeenCalled();
    press('bar');
    expect(start).toHaveBeenCalledTimes(1);
    remove();
  });

  it('sends the resize direction and reports focus changes as booleans', async () => {
    const { getCurrentWindow, WINDOW_EVENTS } = await import('./window');
    const win = getCurrentWindow();
    await win.startResizeDragging('SouthEast');
    expect(posted.at(-1)).toEqual({
      cmd: 'plugin:window|start_resize_dragging',
      args: { direction: 'SouthEast' },
    });
    const seen: boolean[] = [];
    await win.onFocusChanged((f) => seen.push(f));
    fire(WINDOW_EVENTS.focusChanged, true);
    fire(WINDOW_EVENTS.focusChanged, false);
    expect(seen).toEqual([true, false]);
  });
});
