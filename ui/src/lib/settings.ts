export type ThemeName = 'dark' | 'light';

export interface AppSettings {
  theme: ThemeName;
  terminalFontSize: number;
  terminalFontFamily: string;
  cursorBlink: boolean;
  cursorStyle: 'block' | 'underline' | 'bar';
  scrollback: number;
  [extra: string]: unknown;
}

export const SETTINGS_KEY = 'nuvrel-settings';

export const DEFAULT_SETTINGS: AppSettings = {
  theme: 'dark',
  terminalFontSize: 14,
  terminalFontFamily: "'JetBrains Mono', monospace",
  cursorBlink: true,
  cursorStyle: 'block',
  scrollback: 5000,
};

/** The font list earlier versions stored by default; it counts as never chosen. */
export const FORMER_DEFAULT_FONT = "'JetBrains Mono', 'Cascadia Mono', 'Consolas', monospace";

export function parseSettings(text: string | null): AppSettings {
  if (text == null) return { ...DEFAULT_SETTINGS };
  try {
    const parsed: unknown = JSON.parse(text);
    if (!parsed || typeof parsed !== 'object' || Array.isArray(parsed))
      return { ...DEFAULT_SETTINGS };
    const merged: AppSettings = { ...DEFAULT_SETTINGS, ...(parsed as Partial<AppSettings>) };
    if (merged.terminalFontFamily === FORMER_DEFAULT_FONT)
      merged.terminalFontFamily = DEFAULT_SETTINGS.terminalFontFamily;
    return merged;
  } catch {
    return { ...DEFAULT_SETTINGS };
  }
}

export interface TerminalTheme {
  background: string;
  foreground: string;
  cursor: string;
  selectionBackground: string;
  black: string;
  red: string;
  green: string;
  yellow: string;
  blue: string;
  magenta: string;
  cyan: string;
  white: string;
}

export const DARK_TERMINAL_THEME: TerminalTheme = {
  background: '#09111B',
  foreground: '#D8E6F3',
  cursor: '#5CEAD9',
  selectionBackground: 'rgba(151, 199, 235, 0.28)',
  black: '#0B1220',
  red: '#F07C7C',
  green: '#00C4B4',
  yellow: '#E6B34A',
  blue: '#6FA8D6',
  magenta: '#C792EA',
  cyan: '#5CEAD9',
  white: '#D8E6F3',
};

export const LIGHT_TERMINAL_THEME: TerminalTheme = {
  background: '#FAFBFC',
  foreground: '#1A2233',
  cursor: '#00A89A',
  selectionBackground: 'rgba(66, 133, 244, 0.2)',
  black: '#1A2233',
  red: '#E53E3E',
  green: '#00A89A',
  yellow: '#D69E2E',
  blue: '#3182CE',
  magenta: '#805AD5',
  cyan: '#00A89A',
  white: '#F5F7FA',
};

export function terminalThemeFor(theme?: string | null): TerminalTheme {
  return theme === 'light' ? LIGHT_TERMINAL_THEME : DARK_TERMINAL_THEME;
}
