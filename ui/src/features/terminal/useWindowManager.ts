import { useCallback, useEffect, useState } from 'react';
import * as api from '../../api';
import type { Position, Size, TabData, TabRemovedEvent, TabTransferredEvent } from '../../api';
import { useLatest } from '../../shared/useLatest';

export interface WindowEntry {
  id: string;
  type: 'main' | 'mini';
  tabIds: string[];
}

const INITIAL: WindowEntry[] = [{ id: 'main', type: 'main', tabIds: [] }];

export function useWindowManager(
  handlers: {
    onTabReceived?: (e: TabTransferredEvent) => void;
    onTabLost?: (e: TabRemovedEvent) => void;
  } = {},
) {
  const [windows, setWindows] = useState<WindowEntry[]>(INITIAL);
  const latest = useLatest(handlers);

  useEffect(() => {
    const subs = [
      api.onTabTransferred((e) => latest.current.onTabReceived?.(e)),
      api.onTabRemoved((e) => latest.current.onTabLost?.(e)),
      api.onWindowClosing((e) => setWindows((ws) => ws.filter((w) => w.id !== e.windowId))),
    ];
    return () => api.releaseAll(subs);
  }, [latest]);

  const tearOffTab = useCallback(
    async (
      tabId: string,
      tabData: TabData,
      position: Position,
      size: Size,
      serializedBuffer?: string,
    ) => {
      const reply = await api.createMiniWindow(tabId, tabData, position, size, serializedBuffer);
      const id = reply.window_id;
      setWindows((ws) => [...ws, { id, type: 'mini', tabIds: [tabId] }]);
      return id;
    },
    [],
  );

  const moveTab = useCallback(
    async (
      sourceWindowId: string,
      targetWindowId: string,
      tabId: string,
      tabData: TabData,
      serializedBuffer?: string,
      insertIndex?: number,
    ) => {
      await api.transferTab({
        sourceWindowId,
        targetWindowId,
        tabId,
        tabData,
        serializedBuffer,
        insertIndex,
      });
      setWindows((ws) =>
        ws.map((w) => {
          if (w.id === sourceWindowId) return { ...w, tabIds: w.tabIds.filter((t) => t !== tabId) };
          if (w.id !== targetWindowId) return w;
          const ids = [...w.tabIds];
          if (insertIndex === undefined) ids.push(tabId);
          else ids.splice(insertIndex, 0, tabId);
          return { ...w, tabIds: ids };
        }),
      );
    },
    [],
  );

  const closeMiniWindow = useCallback(async (windowId: string) => {
    await api.closeWindow(windowId);
    setWindows((ws) => ws.filter((w) => w.id !== windowId));
  }, []);

  return { windows, tearOffTab, moveTab, closeMiniWindow };
}
