import { useEffect, useState } from 'react';
import * as api from './api';
import type { TabData } from './api';
import { MiniTitleBar } from './features/workbench/MiniTitleBar';
import { TerminalView } from './features/terminal/TerminalView';
import { useSettings } from './features/settings/useSettings';
import { getCurrentWindow } from './ipc';

interface Held {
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

export function miniWindowTitle(tab: TabData | null | undefined): string {
  if (!tab) return '로딩 중...';
  return tab.customLabel || tab.label || '터미널';
}

/** The page of a mini window: one torn-off terminal tab, until merged back or closed. */
export function MiniWindowApp() {
  const { settings } = useSettings();
  const [held, setHeld] = useState<Held | null>(null);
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

  return (
    <div
      className="flex h-screen w-screen flex-col overflow-hidden"
      style={{
        background: 'var(--bg-canvas, #0a0f1a)',
        color: 'var(--text-primary, #cccccc)',
      }}
    >
      <MiniTitleBar
        title={miniWindowTitle(held?.tabData)}
        canMerge={!!held}
        onMergeToMain={merge}
        onClose={() => void close()}
      />
      <div className="relative min-h-0 flex-1 overflow-hidden">
        {held ? (
          <TerminalView
            sessionId={held.tabData.sessionId}
            settings={settings}
            active
            initialData={held.buffer}
          />
        ) : (
          <div className="flex h-full items-center justify-center text-[13px] opacity-50">
            로딩 중...
          </div>
        )}
      </div>
    </div>
  );
}
