import { fileTypeOf, type FileViewType } from './fileType';
import type { SessionInfo } from '../api/types';
import { isLocalSession } from './sessions';

export type TabData =
  | { type: 'terminal'; sessionId: string }
  | { type: 'file-viewer'; sessionId: string; remotePath: string; fileType: FileViewType }
  | { type: 'settings'; section?: string };

export interface Tab {
  id: string;
  type: 'terminal' | 'file-viewer' | 'settings';
  label: string;
  customLabel?: string;
  closable: boolean;
  dirty?: boolean;
  data: TabData;
}

/** A terminal tab as handed between windows. */
export interface TransferTabData {
  type: 'terminal';
  sessionId: string;
  label: string;
  customLabel?: string;
}

export interface TabState {
  tabs: Tab[];
  activeTabId: string | null;
  /** Session ids of the previous session-list update. */
  known: string[];
}

export const INITIAL_TAB_STATE: TabState = { tabs: [], activeTabId: null, known: [] };

export const terminalTabId = (sessionId: string) => `terminal-${sessionId}`;
export const SETTINGS_TAB_ID = 'settings';

export function sessionLabel(s: SessionInfo): string {
  return isLocalSession(s) ? `Local: ${s.host}` : `${s.username}@${s.host}`;
}

export function baseName(path: string): string {
  return path.slice(path.lastIndexOf('/') + 1);
}

/** Whenever the active id names no tab, the last tab becomes active. */
export function repairActive(state: TabState): TabState {
  if (state.activeTabId !== null && state.tabs.some((t) => t.id === state.activeTabId))
    return state;
  const last = state.tabs.length ? state.tabs[state.tabs.length - 1].id : null;
  return last === state.activeTabId ? state : { ...state, activeTabId: last };
}

/**
 * Brings the tab list in line with a new session list. New sessions get a tab; the active one
 * becomes `opened` when that is one of them (the session the user just opened), else the last.
 */
export function followSessions(
  state: TabState,
  sessions: SessionInfo[],
  labels: ReadonlyMap<string, string>,
  opened: string | null = null,
): TabState {
  const previous = new Set(state.known);
  const current = new Set(sessions.map((s) => s.id));
  const tabs = state.tabs.filter(
    (t) => t.data.type !== 'terminal' || current.has(t.data.sessionId),
  );
  let activeTabId = state.activeTabId;
  for (const s of sessions) {
    if (previous.has(s.id)) continue;
    const id = terminalTabId(s.id);
    if (!tabs.some((t) => t.id === id)) {
      const tab: Tab = {
        id,
        type: 'terminal',
        label: sessionLabel(s),
        closable: true,
        data: { type: 'terminal', sessionId: s.id },
      };
      const custom = labels.get(s.id);
      if (custom !== undefined) tab.customLabel = custom;
      tabs.push(tab);
    }
    activeTabId = id;
  }
  if (opened && current.has(opened) && !previous.has(opened)) activeTabId = terminalTabId(opened);
  return repairActive({ tabs, activeTabId, known: [...current] });
}

export function openFileTab(state: TabState, sessionId: string, remotePath: string): TabState {
  const id = `file-${sessionId}-${remotePath}`;
  if (state.tabs.some((t) => t.id === id)) return { ...state, activeTabId: id };
  const label = baseName(remotePath);
  const tab: Tab = {
    id,
    type: 'file-viewer',
    label,
    closable: true,
    data: { type: 'file-viewer', sessionId, remotePath, fileType: fileTypeOf(label) },
  };
  return { ...state, tabs: [...state.tabs, tab], activeTabId: id };
}

export function openSettingsTab(state: TabState, section?: string): TabState {
  const data: TabData = { type: 'settings', section };
  const exists = state.tabs.some((t) => t.id === SETTINGS_TAB_ID);
  const tabs = exists
    ? state.tabs.map((t) => (t.id === SETTINGS_TAB_ID ? { ...t, data } : t))
    : [
        ...state.tabs,
        { id: SETTINGS_TAB_ID, type: 'settings' as const, label: '설정', closable: true, data },
      ];
  return { ...state, tabs, activeTabId: SETTINGS_TAB_ID };
}

export function closeTab(state: TabState, id: string): TabState {
  return repairActive({ ...state, tabs: state.tabs.filter((t) => t.id !== id) });
}

export function setTabDirty(state: TabState, id: string, dirty: boolean): TabState {
  return { ...state, tabs: state.tabs.map((t) => (t.id === id ? { ...t, dirty } : t)) };
}

export function renameTab(state: TabState, id: string, text: string): TabState {
  return {
    ...state,
    tabs: state.tabs.map((t) => {
      if (t.id !== id) return t;
      const next = { ...t };
      if (text) next.customLabel = text;
      else delete next.customLabel;
      return next;
    }),
  };
}

export function addExternalTab(state: TabState, tab: Tab, activate = true): TabState {
  const tabs = state.tabs.some((t) => t.id === tab.id) ? state.tabs : [...state.tabs, tab];
  return repairActive({ ...state, tabs, activeTabId: activate ? tab.id : state.activeTabId });
}

/** A terminal tab rebuilt from the description a mini window hands back. */
export function tabFromTransfer(tabId: string, data: TransferTabData): Tab {
  const tab: Tab = {
    id: tabId,
    type: 'terminal',
    label: data.label,
    closable: true,
    data: { type: 'terminal', sessionId: data.sessionId },
  };
  if (data.customLabel) tab.customLabel = data.customLabel;
  return tab;
}

export function setActive(state: TabState, id: string | null): TabState {
  return repairActive({ ...state, activeTabId: id });
}

// Custom labels persist per session id; insertion order decides which survive the cap.
export const CUSTOM_LABELS_KEY = 'nuvrel:tab-custom-labels';
export const CUSTOM_LABELS_CAP = 200;

export function parseCustomLabels(text: string | null): Map<string, string> {
  const map = new Map<string, string>();
  if (!text) return map;
  try {
    const parsed: unknown = JSON.parse(text);
    if (parsed && typeof parsed === 'object' && !Array.isArray(parsed)) {
      for (const [k, v] of Object.entries(parsed)) if (typeof v === 'string') map.set(k, v);
    }
  } catch {
    /* an unreadable store counts as empty */
  }
  return map;
}

export function serializeCustomLabels(map: ReadonlyMap<string, string>): string {
  const entries = [...map.entries()];
  return JSON.stringify(
    Object.fromEntries(entries.slice(Math.max(0, entries.length - CUSTOM_LABELS_CAP))),
  );
}

/** Updates the label map for a rename of a terminal tab (in place, keeping insertion order). */
export function applyLabelRename(map: Map<string, string>, sessionId: string, text: string): void {
  const trimmed = text.trim();
  if (trimmed) map.set(sessionId, trimmed);
  else map.delete(sessionId);
}

/** The layout saved at exit: the main window with its terminal tabs in order. */
export function buildWindowLayout(tabs: Tab[], activeTabId: string | null, now: Date) {
  return {
    windows: [
      {
        id: 'main',
        window_type: 'Main' as const,
        position: { x: 0, y: 0 },
        size: { width: 0, height: 0 },
        tabs: tabs.filter((t) => t.type === 'terminal').map((t) => t.id),
        active_tab_id: activeTabId,
      },
    ],
    active_window_id: 'main',
    saved_at: now.toISOString(),
  };
}

/** Each terminal tab's session and the text its tab shows (the user's name for it, else its own). */
export function sessionLabels(tabs: Tab[]): Record<string, string> {
  const m: Record<string, string> = {};
  for (const t of tabs)
    if (t.data.type === 'terminal') m[t.data.sessionId] = t.customLabel || t.label;
  return m;
}

/** Only the sessions whose tab the user renamed: lists that fall back to the session's own text. */
export function customSessionLabels(tabs: Tab[]): Record<string, string> {
  const m: Record<string, string> = {};
  for (const t of tabs)
    if (t.data.type === 'terminal' && t.customLabel) m[t.data.sessionId] = t.customLabel;
  return m;
}

/** The session whose files the explorer shows: the active terminal or file tab's, else the newest. */
export function explorerSessionId(activeTab: Tab | null, sessions: SessionInfo[]): string | null {
  const data = activeTab?.data;
  return data && data.type !== 'settings'
    ? data.sessionId
    : (sessions[sessions.length - 1]?.id ?? null);
}

/** The tab before or after the active one, wrapping around; none with fewer than two tabs. */
export function neighbourTabId(
  tabs: Tab[],
  activeTabId: string | null,
  direction: 'prev' | 'next',
): string | null {
  const n = tabs.length;
  if (n < 2) return null;
  const i = tabs.findIndex((t) => t.id === activeTabId);
  const next = direction === 'prev' ? (i - 1 + n) % n : (i + 1) % n;
  return tabs[next].id;
}
