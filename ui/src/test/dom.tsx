// Mounting a component in jsdom and driving it as a user would, for component tests.
import { act, type ReactNode } from 'react';
import { createRoot, type Root } from 'react-dom/client';

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

export interface Mounted {
  host: HTMLDivElement;
  render: (node: ReactNode) => void;
  $: <T extends Element = HTMLElement>(selector: string) => T;
  /** The button whose text (trimmed) or title is `name`. */
  button: (name: string) => HTMLButtonElement;
  /** Types into an input or chooses in a list box, as React sees a user's change. */
  type: (selector: string, value: string) => void;
  click: (el: Element) => void;
  flush: () => Promise<void>;
  unmount: () => void;
}

export function mount(): Mounted {
  const host = document.createElement('div');
  document.body.append(host);
  const root: Root = createRoot(host);
  const $ = <T extends Element>(selector: string) => {
    const el = host.querySelector(selector);
    if (!el) throw new Error(`no element ${selector}`);
    return el as T;
  };
  return {
    host,
    render: (node) => act(() => root.render(node)),
    $,
    button: (name) => {
      const b = [...host.querySelectorAll('button')].find(
        (x) => x.textContent?.trim() === name || x.title === name,
      );
      if (!b) throw new Error(`no button ${name}`);
      return b;
    },
    type: (selector, value) =>
      act(() => {
        const el = $<HTMLInputElement | HTMLSelectElement>(selector);
        const setter = Object.getOwnPropertyDescriptor(Object.getPrototypeOf(el), 'value')!.set!;
        setter.call(el, value);
        el.dispatchEvent(
          new Event(el instanceof HTMLSelectElement ? 'change' : 'input', { bubbles: true }),
        );
      }),
    click: (el) => act(() => (el as HTMLElement).click()),
    flush: () => act(async () => {}),
    unmount: () => {
      act(() => root.unmount());
      host.remove();
    },
  };
}
