import { useCallback, useEffect } from 'react';
import * as api from '../../api';
import { answeringViews } from '../../emulator/answeringViews';
import { sessionOutput } from '../../emulator/outputRouter';
import { MINI_WINDOW_SIZE, miniWindowPosition, tabsFromMerges, type Point } from './tabDrag';
import type { Tab } from '../../lib/tabModel';
import { useWindowManager } from './useWindowManager';

const MERGE_PULL_MS = 500;

/**
 * Tear-off and merge: a terminal tab dropped outside the tab bar moves, with its screen, into a
 * mini window under the pointer; tabs that mini windows hand back are pulled in on a timer and
 * whenever this window gains the focus.
 */
export function useTearOff(
  tabs: Tab[],
  serialize: (sessionId: string) => string | undefined,
  removeTabSilently: (id: string) => void,
  addExternalTab: (tab: Tab, activate?: boolean) => void,
): (tabId: string, screen: Point) => Promise<void> {
  const { tearOffTab } = useWindowManager();
  const tearOff = useCallback(
    async (tabId: string, screen: Point) => {
      const tab = tabs.find((t) => t.id === tabId);
      if (!tab || tab.data.type !== 'terminal') return;
      const sessionId = tab.data.sessionId;
      const buffer = serialize(sessionId);
      // At once, with the screen: the mini window's view draws what this page takes after it,
      // and answers the queries in it, which this page's views no longer do.
      sessionOutput.handOver(sessionId);
      answeringViews.handOver(sessionId);
      const tabData = { type: 'terminal' as const, sessionId, label: tab.label };
      const data = tab.customLabel ? { ...tabData, customLabel: tab.customLabel } : tabData;
      try {
        await tearOffTab(tab.id, data, miniWindowPosition(screen), MINI_WINDOW_SIZE, buffer);
        removeTabSilently(tab.id);
      } catch (err) {
        console.error('탭 분리 실패:', err);
      }
    },
    [tabs, serialize, tearOffTab, removeTabSilently],
  );
  useEffect(() => {
    const pull = () => {
      api
        .getPendingMerges()
        .then((requests) => {
          for (const tab of tabsFromMerges(requests)) {
            console.info('[탭 병합] pull:', tab.id, tab.label);
            addExternalTab(tab, true);
          }
        })
        .catch(() => {});
    };
    const timer = window.setInterval(pull, MERGE_PULL_MS);
    window.addEventListener('focus', pull);
    return () => {
      window.clearInterval(timer);
      window.removeEventListener('focus', pull);
    };
  }, [addExternalTab]);
  return tearOff;
}
