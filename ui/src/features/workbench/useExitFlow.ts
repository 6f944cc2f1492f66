import { useEffect } from 'react';
import * as api from '../../api';
import type { SessionInfo } from '../../api';
import { dialog, getCurrentWindow } from '../../ipc';
import { runningLocalCount } from '../../lib/sessions';
import { buildWindowLayout, type Tab } from '../../lib/tabModel';
import { useLatest } from '../../shared/useLatest';

const LAYOUT_SAVE_LIMIT_MS = 1000;

/**
 * Closing the main window: asks first while local shells run, saves the tab layout (for at
 * most a second), then destroys the window. One subscription for the page's life; the flow
 * reads the current state, so it counts the sessions and saves the tabs of the moment.
 */
export function useExitFlow(sessions: SessionInfo[], tabs: Tab[], activeTabId: string | null) {
  const exitState = useLatest({ sessions, tabs, activeTabId });
  useEffect(() => {
    let exiting = false;
    const win = getCurrentWindow();
    const sub = win.onCloseRequested(async (event) => {
      event.preventDefault();
      if (exiting) return; // a second request while the question is open
      exiting = true;
      try {
        const { sessions: now, tabs: tabsNow, activeTabId: activeNow } = exitState.current;
        const n = runningLocalCount(now);
        if (n > 0) {
          const answer = await dialog
            .message(`활성 로컬 터미널 ${n}개가 실행 중입니다.\n앱을 종료하시겠습니까?`, {
              title: '종료 확인',
              kind: 'warning',
              buttons: { ok: '종료', cancel: '취소' },
            })
            .catch(() => null);
          if (answer !== '종료') return;
        }
        const saved = api
          .saveWindowLayout(buildWindowLayout(tabsNow, activeNow, new Date()))
          .catch(() => {});
        await Promise.race([saved, new Promise((r) => setTimeout(r, LAYOUT_SAVE_LIMIT_MS))]);
        await win.destroy();
      } finally {
        exiting = false;
      }
    });
    return () => api.releaseAll([sub]);
  }, [exitState]);
}
