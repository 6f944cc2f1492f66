import { useEffect, useState } from 'react';
import * as api from '../../api';
import type { TabData } from '../../api';
import { getCurrentWindow } from '../../ipc';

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
    takePendingTab(getCurrentWindow().label)
      .then((entry) => {
        if (!alive || !entry) return;
        // All at once, so the view is created already holding the screen.
        setHeld({
          tabId: entry.tabId,
          tabData: entry.tabData,
          buffer: entry.serializedBuffer || undefined,
        });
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
