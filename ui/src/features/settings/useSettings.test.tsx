import { act } from 'react';
import { createRoot } from 'react-dom/client';
import { beforeEach, describe, expect, it, vi } from 'vitest';
import { DEFAULT_SETTINGS, SETTINGS_KEY } from '../../lib/settings';
import { useSettings, type SettingsState } from './useSettings';

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

function mount(onCorrected?: (message: string) => void) {
  const holder: { current: SettingsState | null } = { current: null };
  function Probe() {
    holder.current = useSettings(onCorrected);
    return null;
  }
  const root = createRoot(document.createElement('div'));
  act(() => root.render(<Probe />));
  return { holder, unmount: () => act(() => root.unmount()) };
}

describe('settings store', () => {
  beforeEach(() => {
    localStorage.clear();
    document.documentElement.removeAttribute('data-theme');
  });

  it('writes nothing until the first change; updates chain and are stored at once; the theme reaches the document', () => {
    const { holder, unmount } = mount();
    expect(localStorage.getItem(SETTINGS_KEY)).toBeNull();
    expect(document.documentElement.dataset.theme).toBe('dark');
    act(() => {
      holder.current!.updateSettings({ theme: 'light' });
      holder.current!.updateSettings({ terminalFontSize: 18 });
    });
    expect(JSON.parse(localStorage.getItem(SETTINGS_KEY)!)).toMatchObject({
      theme: 'light',
      terminalFontSize: 18,
    });
    expect(document.documentElement.dataset.theme).toBe('light');
    act(() => holder.current!.resetSettings());
    expect(localStorage.getItem(SETTINGS_KEY)).toBeNull();
    expect(holder.current!.settings).toEqual(DEFAULT_SETTINGS);
    unmount();
  });

  it('a refused write (full storage) still changes the record in this window', () => {
    const { holder, unmount } = mount();
    const spy = vi.spyOn(Storage.prototype, 'setItem').mockImplementation(() => {
      throw new DOMException('full', 'QuotaExceededError');
    });
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    act(() => holder.current!.updateSettings({ scrollback: 100 }));
    expect(holder.current!.settings.scrollback).toBe(100);
    spy.mockRestore();
    warn.mockRestore();
    unmount();
  });

  it('values out of range load as their defaults, said once: they are stored back corrected', () => {
    localStorage.setItem(
      SETTINGS_KEY,
      JSON.stringify({ scrollback: -5, cursorStyle: 'zig', theme: 7, terminalFontSize: 20 }),
    );
    const told = vi.fn();
    const first = mount(told);
    expect(first.holder.current!.settings).toMatchObject({
      scrollback: 5000,
      cursorStyle: 'block',
      theme: 'dark',
      terminalFontSize: 20,
    });
    expect(told.mock.calls).toEqual([
      ['저장된 설정 값이 범위를 벗어나 기본값으로 되돌렸습니다: theme, cursorStyle, scrollback'],
    ]);
    first.unmount();
    const again = vi.fn();
    mount(again).unmount();
    expect(again).not.toHaveBeenCalled();
    expect(JSON.parse(localStorage.getItem(SETTINGS_KEY)!)).toMatchObject({ scrollback: 5000 });
  });
});
