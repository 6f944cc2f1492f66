import { describe, expect, it, vi } from 'vitest';
import { buildMenus, buildPaletteCommands, macMenuAction, type MenuActions } from './commandTables';
import { filterCommands, fuzzyMatch, stepSelection, wrapIndex } from './palette';
import { matchShortcut, type KeyLike } from './shortcuts';

function fakeActions(): MenuActions {
  const names = [
    'togglePalette',
    'openProfiles',
    'toggleLeftSidebar',
    'toggleRightSidebar',
    'openConnect',
    'closeTab',
    'switchTab',
    'openScreenshot',
    'openPortForward',
    'openDownload',
    'openSettings',
    'toggleSplit',
    'openLocalProfiles',
    'openAbout',
    'toggleTheme',
    'exit',
  ] as const;
  return Object.fromEntries(names.map((n) => [n, vi.fn()])) as unknown as MenuActions;
}

describe('palette filtering', () => {
  const commands = buildPaletteCommands(fakeActions());
  const labels = (q: string) => filterCommands(commands, q).map((c) => c.label);

  it.each([
    ['', 11],
    ['>', 11],
    ['>   ', 11],
    ['hello', 11], // outside command mode the list is not filtered (the text is a search)
  ])('query %j lists all %i commands in order', (q, n) => {
    expect(labels(q)).toHaveLength(n);
    expect(labels(q)[0]).toBe('새 연결');
  });

  it.each([
    ['> 분할', ['터미널 분할']],
    ['>ssh', ['SSH 프로필 관리']],
    ['>SSH', ['SSH 프로필 관리']],
    ['>사바토', ['좌측 사이드바 토글', '우측 사이드바 토글']],
    ['>없는명령', []],
  ])('command mode %j keeps the fuzzy matches in list order', (q, want) => {
    expect(labels(q)).toEqual(want);
  });

  it('fuzzy matching needs the characters in order, not adjacent', () => {
    expect(fuzzyMatch('Terminal Split', 'tspl')).toBe(true);
    expect(fuzzyMatch('Terminal Split', 'ps')).toBe(false);
    expect(fuzzyMatch('abc', '')).toBe(true);
    expect(fuzzyMatch('ab', 'abc')).toBe(false);
    expect(fuzzyMatch('aab', 'ab')).toBe(true);
  });

  it('selection stops at both ends; menu focus wraps around', () => {
    expect(stepSelection(0, 'up', 3)).toBe(0);
    expect(stepSelection(2, 'down', 3)).toBe(2);
    expect(stepSelection(1, 'down', 3)).toBe(2);
    expect(stepSelection(0, 'down', 0)).toBe(0);
    expect(wrapIndex(0, 'up', 4)).toBe(3);
    expect(wrapIndex(3, 'down', 4)).toBe(0);
    expect(wrapIndex(1, 'down', 4)).toBe(2);
  });
});

describe('menus', () => {
  it('the View menu offers the other theme; separators carry no action', () => {
    const a = fakeActions();
    const last = (theme: string) => buildMenus(a, theme)[1].items.at(-1)!.label;
    expect(last('dark')).toBe('테마: 라이트로 전환');
    expect(last('light')).toBe('테마: 다크로 전환');
    for (const menu of buildMenus(a, 'dark'))
      for (const item of menu.items) if (item.separator) expect(item.action).toBeUndefined();
  });

  it('the Help menu opens the shortcut section; macOS menu ids map to their actions', () => {
    const a = fakeActions();
    buildMenus(a, 'dark')[3].items[0].action!();
    expect(a.openSettings).toHaveBeenCalledWith('shortcuts');
    macMenuAction(a, 'command_palette')!();
    expect(a.togglePalette).toHaveBeenCalledTimes(1);
    expect(macMenuAction(a, 'toString')).toBeUndefined();
    expect(macMenuAction(a, 42)).toBeUndefined();
  });
});

describe('global shortcuts', () => {
  const key = (k: string, mods: Partial<KeyLike> = {}): KeyLike => ({
    key: k,
    ctrlKey: false,
    shiftKey: false,
    altKey: false,
    ...mods,
  });
  const ctrl = { ctrlKey: true };
  const cs = { ctrlKey: true, shiftKey: true };

  it.each([
    [key('P', cs), 'togglePalette'],
    [key('E', cs), 'openProfiles'],
    [key('b', ctrl), 'toggleLeftSidebar'],
    [key('b', { ctrlKey: true, altKey: true }), 'toggleRightSidebar'],
    [key('N', cs), 'openConnect'],
    [key('w', ctrl), 'closeTab'],
    [key('S', cs), 'openScreenshot'],
    [key('F', cs), 'openPortForward'],
    [key('D', cs), 'openDownload'],
    [key(',', ctrl), 'openSettings'],
    [key('\\', ctrl), 'toggleSplit'],
  ] as const)('%j runs %s, in the terminal as well', (e, action) => {
    for (const inTerminal of [false, true]) {
      const a = fakeActions();
      const m = matchShortcut(e, a, inTerminal);
      expect(m && 'run' in m).toBe(true);
      if (m && 'run' in m) m.run();
      expect(a[action]).toHaveBeenCalledTimes(1);
    }
  });

  it('Ctrl+Tab switches forward, with Shift backward', () => {
    const a = fakeActions();
    for (const e of [key('Tab', ctrl), key('Tab', cs)]) {
      const m = matchShortcut(e, a, false);
      if (m && 'run' in m) m.run();
    }
    expect(vi.mocked(a.switchTab).mock.calls).toEqual([['next'], ['prev']]);
  });

  it('Alt+arrows move the split focus only while a split exists', () => {
    const a = fakeActions();
    expect(matchShortcut(key('ArrowLeft', { altKey: true }), a, true)).toBeNull();
    const focus = vi.fn();
    const m = matchShortcut(
      key('ArrowRight', { altKey: true }),
      { ...a, switchSplitFocus: focus },
      true,
    );
    if (m && 'run' in m) m.run();
    expect(focus).toHaveBeenCalledWith('right');
  });

  it('other Ctrl keys are kept from page handlers outside the terminal and reach the terminal', () => {
    const a = fakeActions();
    for (const k of ['c', 'v', 'r', 'a']) {
      expect(matchShortcut(key(k, ctrl), a, false)).toEqual({ isolate: true });
      expect(matchShortcut(key(k, ctrl), a, true)).toBeNull();
    }
    // Ctrl+B with Alt is the right sidebar, never the left one.
    const m = matchShortcut(key('b', { ctrlKey: true, altKey: true }), a, false);
    if (m && 'run' in m) m.run();
    expect(a.toggleLeftSidebar).not.toHaveBeenCalled();
    expect(matchShortcut(key('x'), a, false)).toBeNull();
  });
});
