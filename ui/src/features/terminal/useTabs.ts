import { useCallback, useEffect, useMemo, useReducer, useRef } from 'react';
import type { SessionInfo } from '../../api';
import {
  CUSTOM_LABELS_KEY,
  OPEN_TABS_KEY,
  addExternalTab as addExternal,
  applyLabelRename,
  closeTab as close,
  followSessions,
  openFileTab as openFile,
  openSettingsTab as openSettings,
  parseCustomLabels,
  renameTab as rename,
  restoredTabState,
  serializeCustomLabels,
  serializeTabs,
  setActive,
  setTabDirty as setDirty,
  type Tab,
  type TabState,
} from '../../lib/tabModel';
import { readStorage, writeStorage } from '../../lib/storage';
import { useLatest } from '../../shared/useLatest';

type Action =
  | {
      type: 'sessions';
      sessions: SessionInfo[];
      labels: ReadonlyMap<string, string>;
      opened: string | null;
    }
  | { type: 'select'; id: string | null }
  | { type: 'openFile'; sessionId: string; remotePath: string }
  | { type: 'openSettings'; section?: string }
  | { type: 'close'; id: string }
  | { type: 'dirty'; id: string; dirty: boolean }
  | { type: 'rename'; id: string; text: string }
  | { type: 'addExternal'; tab: Tab; activate: boolean };

function reducer(s: TabState, a: Action): TabState {
  switch (a.type) {
    case 'sessions':
      return followSessions(s, a.sessions, a.labels, a.opened);
    case 'select':
      return setActive(s, a.id);
    case 'openFile':
      return openFile(s, a.sessionId, a.remotePath);
    case 'openSettings':
      return openSettings(s, a.section);
    case 'close':
      return close(s, a.id);
    case 'dirty':
      return setDirty(s, a.id, a.dirty);
    case 'rename':
      return rename(s, a.id, a.text);
    case 'addExternal':
      return addExternal(s, a.tab, a.activate);
  }
}

export interface TabsState {
  tabs: Tab[];
  activeTabId: string | null;
  activeTab: Tab | null;
  activeSessionId: string | null;
  settingsOpen: boolean;
  settingsSection: string | null;
  setActiveTabId: (id: string | null) => void;
  openFileTab: (sessionId: string, remotePath: string) => void;
  openSettingsTab: (section?: string) => void;
  closeTab: (id: string) => void;
  setTabDirty: (id: string, dirty: boolean) => void;
  renameTab: (id: string, text: string) => void;
  addExternalTab: (tab: Tab, activate?: boolean) => void;
  removeTabSilently: (id: string) => void;
}

/**
 * The tabs of the main window; `opened` is the session just opened, whose tab becomes active.
 * A reload of the page lays out the tabs it had again once the session list is `loaded`.
 */
export function useTabs(
  sessions: SessionInfo[],
  opened: string | null = null,
  loaded = true,
): TabsState {
  const [state, dispatch] = useReducer(reducer, null, () =>
    restoredTabState(readStorage(OPEN_TABS_KEY, 'session')),
  );
  const labelsRef = useRef<Map<string, string> | null>(null);
  labelsRef.current ??= parseCustomLabels(readStorage(CUSTOM_LABELS_KEY));
  const stateRef = useLatest(state);

  useEffect(() => {
    if (loaded) dispatch({ type: 'sessions', sessions, labels: labelsRef.current!, opened });
  }, [sessions, opened, loaded]);
  useEffect(() => {
    writeStorage(OPEN_TABS_KEY, serializeTabs(state), 'session');
  }, [state]);

  const setActiveTabId = useCallback((id: string | null) => dispatch({ type: 'select', id }), []);
  const openFileTab = useCallback(
    (sessionId: string, remotePath: string) =>
      dispatch({ type: 'openFile', sessionId, remotePath }),
    [],
  );
  const openSettingsTab = useCallback(
    (section?: string) => dispatch({ type: 'openSettings', section }),
    [],
  );
  const closeTab = useCallback((id: string) => dispatch({ type: 'close', id }), []);
  const setTabDirty = useCallback(
    (id: string, dirty: boolean) => dispatch({ type: 'dirty', id, dirty }),
    [],
  );
  const renameTab = useCallback(
    (id: string, text: string) => {
      const tab = stateRef.current.tabs.find((t) => t.id === id);
      if (tab?.data.type === 'terminal') {
        applyLabelRename(labelsRef.current!, tab.data.sessionId, text);
        writeStorage(CUSTOM_LABELS_KEY, serializeCustomLabels(labelsRef.current!));
      }
      dispatch({ type: 'rename', id, text });
    },
    [stateRef],
  );
  const addExternalTab = useCallback(
    (tab: Tab, activate = true) => dispatch({ type: 'addExternal', tab, activate }),
    [],
  );
  const removeTabSilently = closeTab;

  return useMemo(() => {
    const activeTab = state.tabs.find((t) => t.id === state.activeTabId) ?? null;
    return {
      tabs: state.tabs,
      activeTabId: state.activeTabId,
      activeTab,
      activeSessionId: activeTab?.data.type === 'terminal' ? activeTab.data.sessionId : null,
      settingsOpen: activeTab?.type === 'settings',
      settingsSection:
        activeTab?.data.type === 'settings' ? (activeTab.data.section ?? null) : null,
      setActiveTabId,
      openFileTab,
      openSettingsTab,
      closeTab,
      setTabDirty,
      renameTab,
      addExternalTab,
      removeTabSilently,
    };
  }, [
    state,
    setActiveTabId,
    openFileTab,
    openSettingsTab,
    closeTab,
    setTabDirty,
    renameTab,
    addExternalTab,
    removeTabSilently,
  ]);
}
