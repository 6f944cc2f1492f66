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

const integerIn = (min: number, max: number) => (v: unknown) =>
  Number.isInteger(v) && (v as number) >= min && (v as number) <= max;

type KnownKey =
  | 'theme'
  | 'terminalFontSize'
  | 'terminalFontFamily'
  | 'cursorBlink'
  | 'cursorStyle'
  | 'scrollback';

/** What each stored value may be (the settings page offers no other). */
const VALID: Record<KnownKey, (v: unknown) => boolean> = {
  theme: (v) => v === 'dark' || v === 'light',
  terminalFontSize: integerIn(8, 32),
  terminalFontFamily: (v) => typeof v === 'string' && v.trim() !== '' && v.length <= 500,
  cursorBlink: (v) => typeof v === 'boolean',
  cursorStyle: (v) => v === 'block' || v === 'underline' || v === 'bar',
  scrollback: integerIn(100, 100_000),
};

export interface LoadedSettings {
  settings: AppSettings;
  /** The keys whose stored value was out of range and now hold their default. */
  corrected: string[];
}

/** The stored record, each known value checked: one out of its range gives its default. */
export function loadSettings(text: string | null): LoadedSettings {
  const merged = { ...DEFAULT_SETTINGS, ...storedRecord(text) } as AppSettings;
  if (merged.terminalFontFamily === FORMER_DEFAULT_FONT)
    merged.terminalFontFamily = DEFAULT_SETTINGS.terminalFontFamily;
  const corrected: string[] = [];
  for (const key of Object.keys(VALID) as KnownKey[]) {
    if (VALID[key](merged[key])) continue;
    (merged as Record<string, unknown>)[key] = DEFAULT_SETTINGS[key];
    corrected.push(key);
  }
  return { settings: merged, corrected };
}

export const parseSettings = (text: string | null): AppSettings => loadSettings(text).settings;

function storedRecord(text: string | null): Record<string, unknown> {
  if (text == null) return {};
  try {
    const parsed: unknown = JSON.parse(text);
    if (!parsed || typeof parsed !== 'object' || Array.isArray(parsed)) return {};
    return parsed as Record<string, unknown>;
  } catch {
    return {};
  }
}

/** What the page says once about values it put back to their defaults. */
export const correctedSettingsText = (keys: string[]) =>
  `저장된 설정 값이 범위를 벗어나 기본값으로 되돌렸습니다: ${keys.join(', ')}`;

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
