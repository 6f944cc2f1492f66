import { useEffect, useState } from 'react';
import * as api from '../../api';
import type { TabData } from '../../api';
import { getCurrentWindow } from '../../ipc';
import { readStorage, writeStorage } from '../../lib/storage';

export interface HeldTab {
  tabId: string;
  tabData: TabData;
  buffer?: string;
}

// The core hands a pending tab out only once, so the page asks once per load and every mount
// (strict mode mounts twice) awaits that one answer.
let pendingTab: Promise<api.PendingTab | null> | null = null;
function takePendingTab(label: string) {
  pendingTab ??= api.getPendingTab(label);
  return pendingTab;
}

// The tab the window holds, kept for a reload of its page (session storage lives as long as
// the window): the core has handed it out already, and the session lives on.
const heldTabKey = (label: string) => `nuvrel:held-tab:${label}`;

function rememberHeldTab(label: string, tab: HeldTab): void {
  writeStorage(
    heldTabKey(label),
    JSON.stringify({ tabId: tab.tabId, tabData: tab.tabData }),
    'session',
  );
}

function isText(value: unknown): value is string {
  return typeof value === 'string';
}

/** The tab this window held before its page was loaded again, if its record reads. */
export function rememberedHeldTab(label: string): HeldTab | null {
  const text = readStorage(heldTabKey(label), 'session');
  if (!text) return null;
  try {
    const { tabId, tabData } = JSON.parse(text) as { tabId?: unknown; tabData?: Partial<TabData> };
    if (!isText(tabId) || !tabData || tabData.type !== 'terminal') return null;
    const { sessionId, label: tabLabel, customLabel } = tabData;
    if (!isText(sessionId) || !isText(tabLabel)) return null;
    if (customLabel !== undefined && !isText(customLabel)) return null;
    return { tabId, tabData: { type: 'terminal', sessionId, label: tabLabel, customLabel } };
  } catch {
    return null;
  }
}

/**
 * The pending tab, or after a reload the tab held before while its session still runs (its
 * view then draws the session's recent output).
 */
async function findHeldTab(label: string): Promise<HeldTab | null> {
  const entry = await takePendingTab(label);
  if (entry) {
    const tab = {
      tabId: entry.tabId,
      tabData: entry.tabData,
      buffer: entry.serializedBuffer || undefined,
    };
    rememberHeldTab(label, tab);
    return tab;
  }
  const remembered = rememberedHeldTab(label);
  if (!remembered) return null;
  const sessions = await api.listSessions();
  return sessions.some((s) => s.id === remembered.tabData.sessionId) ? remembered : null;
}

export interface HeldTabState {
  held: HeldTab | null;
  /** Hands the tab back to the main window. */
  merge: () => void;
  /** Ends the tab's session and the window. */
  close: () => Promise<void>;
}

/** The one torn-off terminal tab a mini window holds, until merged back or closed. */
export function useHeldTab(): HeldTabState {
  const [held, setHeld] = useState<HeldTab | null>(null);
  const win = getCurrentWindow();

  useEffect(() => {
    let alive = true;
    findHeldTab(getCurrentWindow().label)
      .then((tab) => {
        // All at once, so the view is created already holding the screen.
        if (alive && tab) setHeld(tab);
      })
      .catch((err) => console.error('pending 탭 데이터 가져오기 실패:', err));
    return () => {
      alive = false;
    };
  }, []);

  const merge = () => {
    if (!held) return;
    const { type, sessionId, label, customLabel } = held.tabData;
    api
      .requestMergeToMain(win.label, held.tabId, { type, sessionId, label, customLabel })
      .catch((err) => console.error('메인 창 병합 실패:', err));
  };

  const close = async () => {
    if (held?.tabData.sessionId) await api.closeSession(held.tabData.sessionId).catch(() => {});
    try {
      await api.closeWindow(win.label);
    } catch {
      await win.close().catch((err) => console.error('창 닫기 실패:', err));
    }
  };

  return { held, merge, close };
}
