import { describe, expect, it } from 'vitest';
import {
  DARK_TERMINAL_THEME,
  DEFAULT_SETTINGS,
  FORMER_DEFAULT_FONT,
  LIGHT_TERMINAL_THEME,
  loadSettings,
  parseSettings,
  terminalThemeFor,
} from './settings';

describe('settings load', () => {
  it.each([
    ['missing', null],
    ['not JSON', '{theme:'],
    ['not an object', '42'],
  ])('%s gives the defaults', (_n, text) => {
    expect(parseSettings(text)).toEqual(DEFAULT_SETTINGS);
  });

  it('a partial record keeps defaults for missing fields and carries unknown ones', () => {
    expect(parseSettings(JSON.stringify({ theme: 'light', future: [1] }))).toEqual({
      ...DEFAULT_SETTINGS,
      theme: 'light',
      future: [1],
    });
  });

  it.each<[string, Record<string, unknown>]>([
    ['a negative scrollback', { scrollback: -5 }],
    ['a scrollback past the range', { scrollback: 100_001 }],
    ['a fractional scrollback', { scrollback: 500.5 }],
    ['a scrollback as text', { scrollback: '5000' }],
    ['an unknown cursor style', { cursorStyle: 'zig' }],
    ['a theme that is a number', { theme: 7 }],
    ['a font size below the range', { terminalFontSize: 2 }],
    ['an empty font family', { terminalFontFamily: '  ' }],
    ['a blink that is not a boolean', { cursorBlink: 'yes' }],
  ])('%s gives that value its default and names it', (_n, stored) => {
    const loaded = loadSettings(JSON.stringify({ ...stored, theme: stored.theme ?? 'light' }));
    const [key] = Object.keys(stored);
    expect(loaded.corrected).toEqual([key]);
    expect(loaded.settings[key]).toEqual(DEFAULT_SETTINGS[key]);
    // The other values stay as stored.
    if (key !== 'theme') expect(loaded.settings.theme).toBe('light');
  });

  it('values at the ends of their ranges are kept', () => {
    const stored = { scrollback: 100_000, terminalFontSize: 8, cursorStyle: 'bar' };
    expect(loadSettings(JSON.stringify(stored))).toEqual({
      settings: { ...DEFAULT_SETTINGS, ...stored },
      corrected: [],
    });
  });

  it('the former default font list loads as the current default; a near-copy stays', () => {
    expect(
      parseSettings(JSON.stringify({ terminalFontFamily: FORMER_DEFAULT_FONT })).terminalFontFamily,
    ).toBe("'JetBrains Mono', monospace");
    const near = "'JetBrains Mono','Cascadia Mono', 'Consolas', monospace";
    expect(parseSettings(JSON.stringify({ terminalFontFamily: near })).terminalFontFamily).toBe(
      near,
    );
  });

  it('picks the terminal theme, dark for anything but light', () => {
    expect(terminalThemeFor('light')).toBe(LIGHT_TERMINAL_THEME);
    for (const t of ['dark', undefined, null, 'solarized'])
      expect(terminalThemeFor(t)).toBe(DARK_TERMINAL_THEME);
  });
});
