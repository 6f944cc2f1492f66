import { useCallback, useLayoutEffect, useRef, useState } from 'react';
import {
  DEFAULT_SETTINGS,
  SETTINGS_KEY,
  parseSettings,
  type AppSettings,
} from '../../lib/settings';
import { readStorage, removeStorage, writeStorage } from '../../lib/storage';

export interface SettingsState {
  settings: AppSettings;
  updateSettings: (patch: Partial<AppSettings>) => void;
  resetSettings: () => void;
}

export function useSettings(): SettingsState {
  const [settings, setSettings] = useState<AppSettings>(() =>
    parseSettings(readStorage(SETTINGS_KEY)),
  );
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

  // Before paint, so a light page never flashes dark at start.
  useLayoutEffect(() => {
    document.documentElement.setAttribute('data-theme', settings.theme);
  }, [settings.theme]);

  return { settings, updateSettings, resetSettings };
}
