import { act } from 'react';
import { createRoot } from 'react-dom/client';
import { afterEach, describe, expect, it, vi } from 'vitest';
import type { Tab } from '../../lib/tabModel';
import { TabBar } from './TabBar';

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

const tab = (id: string, label = id): Tab => ({
  id,
  type: 'terminal',
  label,
  closable: true,
  data: { type: 'terminal', sessionId: id },
});

function render(tabs: Tab[], props: Partial<React.ComponentProps<typeof TabBar>> = {}) {
  const el = document.createElement('div');
  document.body.append(el);
  const root = createRoot(el);
  const handlers = { onSelect: vi.fn(), onClose: vi.fn(), onRename: vi.fn() };
  const draw = (t: Tab[]) =>
    act(() =>
      root.render(<TabBar tabs={t} activeTabId={t[0]?.id ?? null} {...handlers} {...props} />),
    );
  draw(tabs);
  return { el, handlers, draw, unmount: () => act(() => root.unmount()) };
}

const tabEl = (el: HTMLElement, id: string) =>
  el.querySelector<HTMLElement>(`[data-tab-id="${id}"]`)!;

function typeInto(input: HTMLInputElement, value: string) {
  const setter = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value')!.set!;
  act(() => {
    setter.call(input, value);
    input.dispatchEvent(new Event('input', { bubbles: true }));
  });
}

describe('tab bar', () => {
  afterEach(() => {
    vi.useRealTimers();
    document.body.innerHTML = '';
  });

  it('renames by double-click: trimmed text on Enter, nothing for blanks or Escape', () => {
    const { el, handlers, unmount } = render([tab('a', 'u@h')]);
    const rename = (text: string, key: string) => {
      act(() => tabEl(el, 'a').dispatchEvent(new MouseEvent('dblclick', { bubbles: true })));
      const input = tabEl(el, 'a').querySelector('input')!;
      expect(input.value).toBe('u@h');
      typeInto(input, text);
      act(() => input.dispatchEvent(new KeyboardEvent('keydown', { key, bubbles: true })));
    };
    rename('  prod  ', 'Enter');
    rename('   ', 'Enter');
    rename('other', 'Escape');
    expect(handlers.onRename.mock.calls).toEqual([['a', 'prod']]);
    expect(handlers.onSelect).toHaveBeenCalledTimes(0);
    unmount();
  });

  it('the close button closes without selecting', () => {
    const { el, handlers, unmount } = render([tab('a'), tab('b')]);
    act(() => tabEl(el, 'b').querySelector<HTMLElement>('[data-tab-close]')!.click());
    expect(handlers.onClose).toHaveBeenCalledWith('b');
    expect(handlers.onSelect).not.toHaveBeenCalled();
    unmount();
  });

  it('a new tab stays highlighted 1200 ms through unrelated changes, and not longer', () => {
    vi.useFakeTimers();
    const { el, draw, unmount } = render([tab('a')]);
    draw([tab('a'), tab('b')]);
    const lit = () => tabEl(el, 'b').style.background.includes('--brand-accent-dimmed');
    expect(lit()).toBe(true);
    act(() => vi.advanceTimersByTime(1000));
    draw([tab('a'), { ...tab('b'), customLabel: 'renamed' }]);
    expect(lit()).toBe(true);
    act(() => vi.advanceTimersByTime(200));
    expect(lit()).toBe(false);
    unmount();
  });
});
