import { useEffect, useMemo } from 'react';
import * as api from '../../api';
import { getCurrentWindow, listen } from '../../ipc';
import {
  buildMenus,
  buildPaletteCommands,
  macMenuAction,
  type MenuActions,
  type MenuDefinition,
} from './commandTables';
import { isMac } from '../../lib/platform';
import type { AppSettings } from '../../lib/settings';
import { neighbourTabId, type Tab } from '../../lib/tabModel';
import { useLatest } from '../../shared/useLatest';
import { useCommandPalette } from './useCommandPalette';
import { useGlobalShortcuts } from './useGlobalShortcuts';

/** What the root actions act on: the tabs and the openers and switches of each feature. */
export interface RootActionSources {
  tabs: Tab[];
  activeTabId: string | null;
  activeSessionId: string | null;
  theme: AppSettings['theme'];
  updateSettings: (patch: Partial<AppSettings>) => void;
  selectTab: (id: string) => void;
  requestCloseTab: (id: string) => void;
  openSettings: (section?: string) => void;
  toggleSplit: () => void;
  /** Present only while a terminal split is shown. */
  switchSplitFocus?: (pane: 'left' | 'right') => void;
  openConnect: () => void;
  openProfiles: () => void;
  openLocalProfiles: () => void;
  openPortForward: () => void;
  openScreenshot: () => void;
  openDownload: () => void;
  openAbout: () => void;
  toggleLeftSidebar: () => void;
  toggleRightSidebar: () => void;
}

function closeWindow() {
  getCurrentWindow()
    .close()
    .catch((err) => console.error('창 닫기 실패:', err));
}

/** The root actions; the palette adds its own toggle. */
function useRootActions(s: RootActionSources): Omit<MenuActions, 'togglePalette'> {
  const { tabs, activeTabId, activeSessionId, theme, updateSettings, selectTab } = s;
  const { requestCloseTab, openSettings, toggleSplit, switchSplitFocus, openConnect } = s;
  const { openProfiles, openLocalProfiles, openPortForward, openScreenshot, openDownload } = s;
  const { openAbout, toggleLeftSidebar, toggleRightSidebar } = s;
  return useMemo(
    () => ({
      openScreenshot,
      // Only a terminal tab names the session to download from.
      openDownload: () => {
        if (activeSessionId) openDownload();
      },
      toggleSplit,
      switchSplitFocus,
      openConnect,
      openProfiles,
      openLocalProfiles,
      openPortForward,
      toggleLeftSidebar,
      toggleRightSidebar,
      openSettings: (section?: string) => openSettings(section),
      closeTab: () => {
        if (activeTabId) requestCloseTab(activeTabId);
      },
      switchTab: (direction: 'prev' | 'next') => {
        const next = neighbourTabId(tabs, activeTabId, direction);
        if (next) selectTab(next);
      },
      toggleTheme: () => updateSettings({ theme: theme === 'dark' ? 'light' : 'dark' }),
      exit: closeWindow,
      openAbout,
    }),
    [
      tabs,
      activeTabId,
      activeSessionId,
      theme,
      updateSettings,
      selectTab,
      requestCloseTab,
      openSettings,
      toggleSplit,
      switchSplitFocus,
      openConnect,
      openProfiles,
      openLocalProfiles,
      openPortForward,
      openScreenshot,
      openDownload,
      openAbout,
      toggleLeftSidebar,
      toggleRightSidebar,
    ],
  );
}

export interface WorkbenchCommands {
  palette: ReturnType<typeof useCommandPalette>;
  menus: MenuDefinition[];
}

/**
 * The root actions as shortcut keys, palette commands, menus and (macOS only) the system
 * menu's items. Rebuilt with the actions, so each acts on the current state.
 */
export function useWorkbenchCommands(sources: RootActionSources): WorkbenchCommands {
  const base = useRootActions(sources);
  const { theme } = sources;
  const paletteCommands = useMemo(() => buildPaletteCommands(base), [base]);
  const palette = useCommandPalette(paletteCommands);
  const actions: MenuActions = useMemo(
    () => ({ ...base, togglePalette: palette.toggle }),
    [base, palette.toggle],
  );
  useGlobalShortcuts(actions);
  const menus = useMemo(() => buildMenus(actions, theme), [actions, theme]);

  // The system menu's items arrive as "menu-event" with the item's id.
  const latestActions = useLatest(actions);
  useEffect(() => {
    if (!isMac) return;
    const sub = listen<unknown>('menu-event', (id) => macMenuAction(latestActions.current, id)?.());
    return () => api.releaseAll([sub]);
  }, [latestActions]);

  return { palette, menus };
}
