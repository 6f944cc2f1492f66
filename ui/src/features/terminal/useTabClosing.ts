import { useCallback, useState } from 'react';
import { errorMessage, type NotificationType } from '../../lib/sessions';
import type { Tab } from '../../lib/tabModel';

export interface TabClosing {
  /** Closes the tab, after asking first when it is a file tab with unsaved changes. */
  requestCloseTab: (id: string) => void;
  /** The tab waiting for the answer, while the question is open. */
  pendingTab: Tab | undefined;
  closePending: () => void;
  keepPending: () => void;
}

/**
 * Closing a tab: a terminal tab ends its session (the tab goes when the session list says
 * so), any other tab just goes.
 */
export function useTabClosing(
  tabs: Tab[],
  closeTab: (id: string) => void,
  disconnect: (sessionId: string) => Promise<void>,
  notify: (type: NotificationType, message: string) => void,
): TabClosing {
  const [pendingClose, setPendingClose] = useState<string | null>(null);
  const forceClose = useCallback(
    (tab: Tab) => {
      if (tab.data.type === 'terminal')
        disconnect(tab.data.sessionId).catch((err) =>
          notify('error', `세션 종료 실패: ${errorMessage(err)}`),
        );
      else closeTab(tab.id);
    },
    [disconnect, notify, closeTab],
  );
  const requestCloseTab = useCallback(
    (id: string) => {
      const tab = tabs.find((t) => t.id === id);
      if (!tab) return;
      if (tab.type === 'file-viewer' && tab.dirty) setPendingClose(id);
      else forceClose(tab);
    },
    [tabs, forceClose],
  );
  const pendingTab = pendingClose ? tabs.find((t) => t.id === pendingClose) : undefined;
  const closePending = () => {
    if (pendingTab) forceClose(pendingTab);
    setPendingClose(null);
  };
  const keepPending = () => setPendingClose(null);
  return { requestCloseTab, pendingTab, closePending, keepPending };
}
