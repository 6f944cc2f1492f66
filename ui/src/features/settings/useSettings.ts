import { useCallback, useEffect, useLayoutEffect, useRef, useState } from 'react';
import {
  DEFAULT_SETTINGS,
  SETTINGS_KEY,
  correctedSettingsText,
  loadSettings,
  type AppSettings,
} from '../../lib/settings';
import { readStorage, removeStorage, writeStorage } from '../../lib/storage';

export interface SettingsState {
  settings: AppSettings;
  updateSettings: (patch: Partial<AppSettings>) => void;
  resetSettings: () => void;
}

/**
 * The stored settings, each value checked. Values out of their range are stored back as their
 * defaults, so `onCorrected` (when given) hears of them once, not at every start.
 */
export function useSettings(onCorrected?: (message: string) => void): SettingsState {
  const [loaded] = useState(() => loadSettings(readStorage(SETTINGS_KEY)));
  const [settings, setSettings] = useState<AppSettings>(loaded.settings);
  // Updates chain on the latest record even when several land before a render.
  const current = useRef(settings);

  const updateSettings = useCallback((patch: Partial<AppSettings>) => {
    const next = { ...current.current, ...patch } as AppSettings;
    // A refused write (full storage) still leaves this window's record usable.
    if (!writeStorage(SETTINGS_KEY, JSON.stringify(next)))
      console.warn('설정 저장 실패:', SETTINGS_KEY);
    current.current = next;
    setSettings(next);
  }, []);

  const resetSettings = useCallback(() => {
    removeStorage(SETTINGS_KEY);
    const next = { ...DEFAULT_SETTINGS };
    current.current = next;
    setSettings(next);
  }, []);

  const told = useRef(false);
  useEffect(() => {
    if (!onCorrected || told.current || loaded.corrected.length === 0) return;
    told.current = true;
    writeStorage(SETTINGS_KEY, JSON.stringify(current.current));
    onCorrected(correctedSettingsText(loaded.corrected));
  }, [loaded, onCorrected]);

  // Before paint, so a light page never flashes dark at start.
  useLayoutEffect(() => {
    document.documentElement.setAttribute('data-theme', settings.theme);
  }, [settings.theme]);

  return { settings, updateSettings, resetSettings };
}
