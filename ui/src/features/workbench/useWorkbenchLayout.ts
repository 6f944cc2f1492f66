import { useCallback, useEffect, useMemo, useReducer } from 'react';
import {
  LEFT_DEFAULT_WIDTH,
  LEFT_MAX,
  LEFT_MIN,
  RIGHT_DEFAULT_WIDTH,
  RIGHT_MAX,
  RIGHT_MIN,
  WORKBENCH_KEY,
  parseWorkbenchState,
  workbenchReducer,
  type PanelId,
  type WorkbenchState,
} from './workbenchState';
import { readStorage, writeStorage } from '../../lib/storage';

export { LEFT_MAX, LEFT_MIN, RIGHT_MAX, RIGHT_MIN };

const SAVE_DELAY_MS = 300;

export interface WorkbenchLayoutState extends WorkbenchState {
  setActivePanel: (id: PanelId) => void;
  toggleLeftSidebar: () => void;
  toggleRightSidebar: () => void;
  openRightSidebar: () => void;
  setLeftSidebarWidth: (px: number) => void;
  resizeLeftSidebar: (delta: number) => void;
  resetLeftSidebarWidth: () => void;
  setRightSidebarWidth: (px: number) => void;
  resizeRightSidebar: (delta: number) => void;
  resetRightSidebarWidth: () => void;
}

export function useWorkbenchLayout(): WorkbenchLayoutState {
  const [state, dispatch] = useReducer(workbenchReducer, undefined, () =>
    parseWorkbenchState(readStorage(WORKBENCH_KEY)),
  );

  // One write 300 ms after the last change: a sidebar drag costs one write.
  useEffect(() => {
    const timer = window.setTimeout(
      () => writeStorage(WORKBENCH_KEY, JSON.stringify(state)),
      SAVE_DELAY_MS,
    );
    return () => window.clearTimeout(timer);
  }, [state]);

  const setActivePanel = useCallback((id: PanelId) => dispatch({ type: 'panel', id }), []);
  const toggleLeftSidebar = useCallback(() => dispatch({ type: 'toggleLeft' }), []);
  const toggleRightSidebar = useCallback(() => dispatch({ type: 'toggleRight' }), []);
  const openRightSidebar = useCallback(() => dispatch({ type: 'openRight' }), []);
  const setLeftSidebarWidth = useCallback(
    (px: number) => dispatch({ type: 'setLeftWidth', px }),
    [],
  );
  const resizeLeftSidebar = useCallback(
    (delta: number) => dispatch({ type: 'resizeLeft', delta }),
    [],
  );
  const resetLeftSidebarWidth = useCallback(
    () => dispatch({ type: 'setLeftWidth', px: LEFT_DEFAULT_WIDTH }),
    [],
  );
  const setRightSidebarWidth = useCallback(
    (px: number) => dispatch({ type: 'setRightWidth', px }),
    [],
  );
  const resizeRightSidebar = useCallback(
    (delta: number) => dispatch({ type: 'resizeRight', delta }),
    [],
  );
  const resetRightSidebarWidth = useCallback(
    () => dispatch({ type: 'setRightWidth', px: RIGHT_DEFAULT_WIDTH }),
    [],
  );

  return useMemo(
    () => ({
      ...state,
      setActivePanel,
      toggleLeftSidebar,
      toggleRightSidebar,
      openRightSidebar,
      setLeftSidebarWidth,
      resizeLeftSidebar,
      resetLeftSidebarWidth,
      setRightSidebarWidth,
      resizeRightSidebar,
      resetRightSidebarWidth,
    }),
    [
      state,
      setActivePanel,
      toggleLeftSidebar,
      toggleRightSidebar,
      openRightSidebar,
      setLeftSidebarWidth,
      resizeLeftSidebar,
      resetLeftSidebarWidth,
      setRightSidebarWidth,
      resizeRightSidebar,
      resetRightSidebarWidth,
    ],
  );
}
