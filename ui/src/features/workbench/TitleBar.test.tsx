import { act, useMemo } from 'react';
import { createRoot } from 'react-dom/client';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { useCommandPalette } from './useCommandPalette';
import { buildMenus, buildPaletteCommands, type MenuActions } from './commandTables';
import { CommandPalette } from './CommandPalette';
import { MenuBar } from './MenuBar';
import { titlePress } from './TitleBar';

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

function fakeActions(): MenuActions {
  return new Proxy({} as Record<string, unknown>, {
    get: (target, name: string) => (target[name] ??= vi.fn()),
  }) as unknown as MenuActions;
}

function mount(node: React.ReactNode) {
  const el = document.createElement('div');
  document.body.append(el);
  const root = createRoot(el);
  act(() => root.render(node));
  return el;
}

const press = (key: string, target: EventTarget = document) =>
  act(() => {
    target.dispatchEvent(new KeyboardEvent('keydown', { key, bubbles: true }));
  });

const focusedItem = (el: HTMLElement) =>
  [...el.querySelectorAll<HTMLElement>('[role="menu"] [role="menuitem"]')].find(
    (b) => b.style.background === 'var(--bg-menu-item-hover)',
  )?.textContent;

afterEach(() => {
  document.body.innerHTML = '';
});

describe('menu bar', () => {
  it('keys wrap around items and menus, skip separators, and Enter runs the focused item', () => {
    const a = fakeActions();
    const el = mount(<MenuBar menus={buildMenus(a, 'dark')} />);
    const title = (label: string) =>
      [...el.querySelectorAll('button')].find((b) => b.textContent === label)!;
    act(() => title('File').click());
    expect(focusedItem(el)).toContain('새 연결');
    press('ArrowUp');
    expect(focusedItem(el)).toContain('종료');
    press('ArrowDown');
    expect(focusedItem(el)).toContain('새 연결');
    press('ArrowDown');
    press('ArrowDown');
    expect(focusedItem(el)).toContain('설정'); // the separator after 프로필 관리 is skipped

    press('ArrowLeft');
    expect(title('Help').getAttribute('aria-expanded')).toBe('true');
    expect(focusedItem(el)).toContain('단축키 보기');
    press('ArrowRight');
    expect(title('File').getAttribute('aria-expanded')).toBe('true');

    press('ArrowDown');
    press('Enter');
    expect(a.openProfiles).toHaveBeenCalledTimes(1);
    expect(el.querySelector('[role="menu"]')).toBeNull();
  });

  it('hovering switches menus only while one is open; a press outside closes it', () => {
    const el = mount(<MenuBar menus={buildMenus(fakeActions(), 'dark')} />);
    const title = (label: string) =>
      [...el.querySelectorAll('button')].find((b) => b.textContent === label)!;
    const hover = (b: HTMLElement) =>
      act(() => {
        b.dispatchEvent(new MouseEvent('mouseover', { bubbles: true }));
      });
    hover(title('View'));
    expect(el.querySelector('[role="menu"]')).toBeNull();
    act(() => title('File').click());
    hover(title('View'));
    expect(title('View').getAttribute('aria-expanded')).toBe('true');
    act(() => {
      document.body.dispatchEvent(new MouseEvent('mousedown', { bubbles: true }));
    });
    expect(el.querySelector('[role="menu"]')).toBeNull();
  });
});

describe('command palette', () => {
  function Palette({ a, onSearch }: { a: MenuActions; onSearch: (t: string) => void }) {
    const commands = useMemo(() => buildPaletteCommands(a), [a]);
    const p = useCommandPalette(commands);
    return (
      <CommandPalette
        open={p.open}
        query={p.query}
        onQueryChange={p.setQuery}
        onToggle={p.toggle}
        onClose={p.close}
        isCommandMode={p.isCommandMode}
        searchQuery={p.searchQuery}
        filtered={p.filtered}
        selectedIndex={p.selectedIndex}
        onMoveSelection={p.moveSelection}
        onExecute={p.execute}
        onTerminalSearch={onSearch}
      />
    );
  }

  function typeInto(input: HTMLInputElement, value: string) {
    const setter = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value')!.set!;
    act(() => {
      setter.call(input, value);
      input.dispatchEvent(new Event('input', { bubbles: true }));
    });
  }

  it('runs the selected command, searches the terminal with plain text, ignores empty results', () => {
    const a = fakeActions();
    const onSearch = vi.fn();
    const el = mount(<Palette a={a} onSearch={onSearch} />);
    act(() => el.querySelector('button')!.click());
    const input = () => el.querySelector<HTMLInputElement>('input[role="combobox"]')!;
    expect(document.activeElement).toBe(input());

    typeInto(input(), 'hello');
    press('Enter', input());
    expect(onSearch).toHaveBeenCalledWith('hello');
    expect(input()).not.toBeNull(); // stays open
    expect(el.querySelector('[role="listbox"]')).toBeNull();

    typeInto(input(), '>없는명령');
    press('Enter', input());
    expect(input()).not.toBeNull();

    typeInto(input(), '> 사이드바');
    expect(el.querySelectorAll('[role="option"]')).toHaveLength(2);
    press('ArrowDown', input());
    press('ArrowDown', input()); // already on the last result
    expect(input().getAttribute('aria-activedescendant')).toBe('palette-item-1');
    press('Enter', input());
    expect(a.toggleRightSidebar).toHaveBeenCalledTimes(1);
    expect(el.querySelector('input')).toBeNull(); // closed after executing
  });
});

describe('title area presses', () => {
  it.each([
    [299, true],
    [300, false],
  ])('a second press %i ms after the first maximizes: %s', (gap, maximize) => {
    const first = titlePress(10_000, 0);
    expect(first.maximize).toBe(false);
    const second = titlePress(10_000 + gap, first.previous);
    expect(second.maximize).toBe(maximize);
    // After a maximize the next quick press drags again.
    if (maximize) expect(titlePress(10_000 + gap + 50, second.previous).maximize).toBe(false);
  });
});
