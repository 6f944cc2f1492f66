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
  /** The tabs from before a reload, laid out again at the first session list. */
  restoring?: SavedTabs;
}

export const INITIAL_TAB_STATE: TabState = { tabs: [], activeTabId: null, known: [] };

/** What a reload of the page brings back: the tabs in order, the active one, the sessions seen. */
export interface SavedTabs {
  tabs: Tab[];
  activeTabId: string | null;
  known: string[];
}

// Session storage: a reload of the same page (browser tab or window) finds it, another page not.
export const OPEN_TABS_KEY = 'nuvrel:open-tabs';

/** The state as a reload is to find it; unsaved marks are not kept (the files are read again). */
export function serializeTabs(state: TabState): string {
  const { tabs, activeTabId, known } = state.restoring ?? state;
  const kept = tabs.map(({ dirty: _dirty, ...tab }) => tab);
  return JSON.stringify({ tabs: kept, activeTabId, known });
}

const isString = (v: unknown): v is string => typeof v === 'string';

function readTab(v: unknown): Tab | null {
  if (!v || typeof v !== 'object') return null;
  const t = v as Partial<Tab> & { data?: Partial<TabData> & Record<string, unknown> };
  const d = t.data;
  if (!isString(t.id) || !isString(t.label) || !d) return null;
  let data: TabData;
  if (d.type === 'terminal' && isString(d.sessionId))
    data = { type: 'terminal', sessionId: d.sessionId };
  else if (d.type === 'file-viewer' && isString(d.sessionId) && isString(d.remotePath))
    data = {
      type: 'file-viewer',
      sessionId: d.sessionId,
      remotePath: d.remotePath,
      fileType: fileTypeOf(baseName(d.remotePath)),
    };
  else if (d.type === 'settings')
    data = { type: 'settings', section: isString(d.section) ? d.section : undefined };
  else return null;
  const tab: Tab = { id: t.id, type: data.type, label: t.label, closable: true, data };
  if (isString(t.customLabel)) tab.customLabel = t.customLabel;
  return tab;
}

/** The start state of the tab model: what the last load of this page left, if anything. */
export function restoredTabState(text: string | null): TabState {
  if (!text) return INITIAL_TAB_STATE;
  try {
    const saved = JSON.parse(text) as Record<string, unknown>;
    const tabs = (Array.isArray(saved.tabs) ? saved.tabs : [])
      .map(readTab)
      .filter((t): t is Tab => t !== null);
    const known = Array.isArray(saved.known) ? saved.known.filter(isString) : [];
    const activeTabId = isString(saved.activeTabId) ? saved.activeTabId : null;
    return { ...INITIAL_TAB_STATE, restoring: { tabs, activeTabId, known } };
  } catch {
    return INITIAL_TAB_STATE; // an unreadable record counts as none
  }
}

/**
 * The tabs from before a reload laid out again for the sessions the core runs: their order and
 * the active tab stay; tabs of sessions that ended go; sessions new since then get tabs as
 * always, after them.
 */
function restore(
  saved: SavedTabs,
  sessions: SessionInfo[],
  labels: ReadonlyMap<string, string>,
  opened: string | null,
): TabState {
  const current = new Set(sessions.map((s) => s.id));
  const tabs = saved.tabs.filter(
    (t) => t.data.type === 'settings' || current.has(t.data.sessionId),
  );
  const base: TabState = {
    tabs,
    activeTabId: saved.activeTabId,
    known: saved.known.filter((id) => current.has(id)),
  };
  const next = followSessions(base, sessions, labels, opened);
  return tabs.some((t) => t.id === saved.activeTabId)
    ? { ...next, activeTabId: saved.activeTabId }
    : next;
}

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
  if (state.restoring) return restore(state.restoring, sessions, labels, opened);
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
