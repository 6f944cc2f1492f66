// A stand-in for the native side in page tests: commands answer from a table of handlers
// (an unknown one rejects as the core would), events are emitted by the test. Use with
//   vi.mock('../../ipc/bridge', async () => (await import('../../test/fakeCore')).bridgeModule);
import { act } from 'react';
import { createRoot } from 'react-dom/client';

type Handler = (args: Record<string, unknown>) => unknown;
type ConnectionStatus = import('../ipc/types').ConnectionStatus;

export const calls: { cmd: string; args: Record<string, unknown> }[] = [];
const handlers = new Map<string, Handler>();
const listeners = new Map<string, Set<(payload: unknown) => void>>();

let connectionStatus: ConnectionStatus = { state: 'open', reconnected: false };
const connectionListeners = new Set<(s: ConnectionStatus) => void>();

export function resetCore() {
  calls.length = 0;
  handlers.clear();
  listeners.clear();
  connectionStatus = { state: 'open', reconnected: false };
  connectionListeners.clear();
}

/** The page's connection changes as the transport reports it. */
export function setConnection(status: ConnectionStatus) {
  act(() => {
    connectionStatus = status;
    for (const l of [...connectionListeners]) l(status);
  });
}

/** Answers `cmd` with the handler's value; a thrown error becomes the rejection. */
export function answer(cmd: string, handler: Handler | unknown) {
  handlers.set(cmd, typeof handler === 'function' ? (handler as Handler) : () => handler);
}

export function callsOf(cmd: string) {
  return calls.filter((c) => c.cmd === cmd).map((c) => c.args);
}

export function emit(event: string, payload: unknown) {
  act(() => {
    for (const h of listeners.get(event) ?? []) h(payload);
  });
}

export const listening = (event: string) => (listeners.get(event)?.size ?? 0) > 0;

export const bridgeModule = {
  invoke: async (cmd: string, args: Record<string, unknown> = {}) => {
    calls.push({ cmd, args });
    const h = handlers.get(cmd);
    if (!h) throw `Command ${cmd} not found`;
    return h(args);
  },
  listen: async (event: string, handler: (payload: unknown) => void) => {
    let set = listeners.get(event);
    if (!set) listeners.set(event, (set = new Set()));
    set.add(handler);
    return () => set.delete(handler);
  },
  connection: () => ({
    current: () => connectionStatus,
    subscribe(listener: (s: ConnectionStatus) => void) {
      connectionListeners.add(listener);
      return () => connectionListeners.delete(listener);
    },
  }),
};

/** Lets pending promise callbacks run, inside act. */
export async function settle() {
  await act(async () => {
    for (let i = 0; i < 10; i++) await Promise.resolve();
  });
}

export function mount(node: React.ReactNode) {
  const el = document.createElement('div');
  document.body.append(el);
  const root = createRoot(el);
  act(() => root.render(node));
  return {
    el,
    rerender: (next: React.ReactNode) => act(() => root.render(next)),
    unmount: () => {
      act(() => root.unmount());
      el.remove();
    },
  };
}

export function click(el: Element | null) {
  if (!el) throw new Error('nothing to click');
  act(() => {
    el.dispatchEvent(new MouseEvent('mousedown', { bubbles: true }));
    el.dispatchEvent(new MouseEvent('click', { bubbles: true }));
  });
}

export function typeInto(input: HTMLInputElement, value: string) {
  const setter = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value')!.set!;
  act(() => {
    setter.call(input, value);
    input.dispatchEvent(new Event('input', { bubbles: true }));
  });
}

export function buttonByText(root: ParentNode, text: string): HTMLButtonElement | null {
  return [...root.querySelectorAll('button')].find((b) => b.textContent?.trim() === text) ?? null;
}
