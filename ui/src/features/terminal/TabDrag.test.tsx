import { act } from 'react';
import { createRoot } from 'react-dom/client';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { MergeRequest } from '../../api/types';
import { tabsFromMerges } from './tabDrag';
import type { Tab } from '../../lib/tabModel';
import { TabBar } from './TabBar';

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

// The tab bar's box in the viewport: 0..600 across, 40..76 down.
const BAR = { top: 40, bottom: 76, left: 0, right: 600 };

const tab = (id: string, extra: Partial<Tab> = {}): Tab => ({
  id,
  type: 'terminal',
  label: `label-${id}`,
  closable: true,
  data: { type: 'terminal', sessionId: id },
  ...extra,
});

function render(tabs: Tab[]) {
  const el = document.createElement('div');
  document.body.append(el);
  const root = createRoot(el);
  const handlers = { onSelect: vi.fn(), onClose: vi.fn(), onRename: vi.fn(), onTearOff: vi.fn() };
  act(() => root.render(<TabBar tabs={tabs} activeTabId={tabs[0].id} {...handlers} />));
  const bar = el.querySelector<HTMLElement>('[role="tablist"]')!;
  bar.getBoundingClientRect = () => ({ ...BAR, x: 0, y: 40, width: 600, height: 36 }) as DOMRect;
  return { el, handlers };
}

const mouse = (type: string, target: EventTarget, x: number, y: number, button = 0) =>
  act(() => {
    target.dispatchEvent(
      new MouseEvent(type, {
        bubbles: true,
        button,
        clientX: x,
        clientY: y,
        screenX: x + 1000,
        screenY: y + 500,
      }),
    );
  });

const ghost = () => document.querySelector<HTMLElement>('[data-tab-drag-ghost]');

describe('tab drag', () => {
  beforeEach(() => {
    document.body.innerHTML = '';
  });
  afterEach(() => {
    document.body.innerHTML = '';
  });

  it('a press that moves less than 5 px is a click: selected, no ghost', () => {
    const { el, handlers } = render([tab('a'), tab('b')]);
    const b = el.querySelector('[data-tab-id="b"]')!;
    mouse('mousedown', b, 100, 50);
    mouse('mousemove', window, 103, 53);
    expect(ghost()).toBeNull();
    mouse('mouseup', window, 103, 53);
    act(() => (b as HTMLElement).click());
    expect(handlers.onSelect).toHaveBeenCalledWith('b');
  });

  it.each([
    ['along the bar', 300, 60, 'inside', false],
    ['40 px below the bar', 300, BAR.bottom + 40, 'inside', false],
    ['41 px below the bar', 300, BAR.bottom + 41, 'outside', true],
    ['41 px above the bar', 300, BAR.top - 41, 'outside', true],
    ['41 px right of the bar', BAR.right + 41, 60, 'outside', true],
  ])('dragged %s: the ghost is %s, a release tears off: %s', (_n, x, y, style, tears) => {
    const { el, handlers } = render([tab('a'), tab('b', { customLabel: 'mine' })]);
    const b = el.querySelector('[data-tab-id="b"]')!;
    mouse('mousedown', b, 100, 50);
    mouse('mousemove', window, x, y);
    expect(ghost()?.dataset.tabDragGhost).toBe(style);
    expect(ghost()?.textContent).toBe('mine');
    expect((b as HTMLElement).style.opacity).toBe('0.4');
    mouse('mouseup', window, x, y);
    expect(ghost()).toBeNull();
    if (tears) expect(handlers.onTearOff).toHaveBeenCalledWith('b', { x: x + 1000, y: y + 500 });
    else expect(handlers.onTearOff).not.toHaveBeenCalled();
    // The click that ends the drag does not select.
    act(() => (b as HTMLElement).click());
    expect(handlers.onSelect).not.toHaveBeenCalled();
  });

  it('Escape cancels the drag; the secondary button never starts one; one tab never tears off', () => {
    let r = render([tab('a'), tab('b')]);
    let b = r.el.querySelector('[data-tab-id="b"]')!;
    mouse('mousedown', b, 100, 50);
    mouse('mousemove', window, 100, 300);
    act(() => {
      window.dispatchEvent(new KeyboardEvent('keydown', { code: 'Escape', key: 'Escape' }));
    });
    expect(ghost()).toBeNull();
    mouse('mouseup', window, 100, 300);
    expect(r.handlers.onTearOff).not.toHaveBeenCalled();

    mouse('mousedown', b, 100, 50, 2);
    mouse('mousemove', window, 100, 300);
    expect(ghost()).toBeNull();
    mouse('mouseup', window, 100, 300, 2);
    expect(r.handlers.onTearOff).not.toHaveBeenCalled();

    document.body.innerHTML = '';
    r = render([tab('a')]);
    b = r.el.querySelector('[data-tab-id="a"]')!;
    mouse('mousedown', b, 100, 50);
    mouse('mousemove', window, 100, 300);
    mouse('mouseup', window, 100, 300);
    expect(r.handlers.onTearOff).not.toHaveBeenCalled();
  });
});

describe('merge requests', () => {
  it('only terminal tabs come back, with their labels', () => {
    const requests = [
      {
        tabId: 'terminal-s1',
        tabData: { type: 'terminal', sessionId: 's1', label: 'u@h', customLabel: 'dev' },
        serializedBuffer: 'ignored',
      },
      {
        tabId: 'file-x',
        tabData: { type: 'file-viewer', sessionId: 's1' },
        serializedBuffer: null,
      },
    ] as unknown as MergeRequest[];
    expect(tabsFromMerges(requests)).toEqual([
      {
        id: 'terminal-s1',
        type: 'terminal',
        label: 'u@h',
        customLabel: 'dev',
        closable: true,
        data: { type: 'terminal', sessionId: 's1' },
      },
    ]);
  });
});
