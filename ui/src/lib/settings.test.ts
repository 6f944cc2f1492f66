import { describe, expect, it } from 'vitest';
import {
  DARK_TERMINAL_THEME,
  DEFAULT_SETTINGS,
  FORMER_DEFAULT_FONT,
  LIGHT_TERMINAL_THEME,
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
