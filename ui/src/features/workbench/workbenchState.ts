export type PanelId = 'sessions' | 'ports' | 'mcp' | 'explorer';

export interface WorkbenchState {
  activePanel: PanelId;
  leftSidebarOpen: boolean;
  leftSidebarWidth: number;
  rightSidebarOpen: boolean;
  rightSidebarWidth: number;
  settingsOpen: boolean;
  [extra: string]: unknown;
}

export const WORKBENCH_KEY = 'nuvrel-workbench';
export const LEFT_MIN = 150;
export const LEFT_MAX = 400;
export const RIGHT_MIN = 200;
export const RIGHT_MAX = 400;
export const LEFT_DEFAULT_WIDTH = 220;
export const RIGHT_DEFAULT_WIDTH = 260;

export const DEFAULT_WORKBENCH: WorkbenchState = {
  activePanel: 'sessions',
  leftSidebarOpen: true,
  leftSidebarWidth: LEFT_DEFAULT_WIDTH,
  rightSidebarOpen: false,
  rightSidebarWidth: RIGHT_DEFAULT_WIDTH,
  settingsOpen: false,
};

/** Stored keys laid over the defaults; anything unreadable gives the defaults. */
export function parseWorkbenchState(text: string | null): WorkbenchState {
  if (text == null) return { ...DEFAULT_WORKBENCH };
  try {
    const parsed: unknown = JSON.parse(text);
    // Only an object can carry our keys; spreading a string or array would invent keys.
    if (!parsed || typeof parsed !== 'object' || Array.isArray(parsed))
      return { ...DEFAULT_WORKBENCH };
    return { ...DEFAULT_WORKBENCH, ...(parsed as Partial<WorkbenchState>) };
  } catch {
    return { ...DEFAULT_WORKBENCH };
  }
}

export const clamp = (v: number, lo: number, hi: number) => Math.min(hi, Math.max(lo, v));

export type WorkbenchAction =
  | { type: 'panel'; id: PanelId }
  | { type: 'toggleLeft' }
  | { type: 'toggleRight' }
  | { type: 'openRight' }
  | { type: 'setLeftWidth'; px: number }
  | { type: 'resizeLeft'; delta: number }
  | { type: 'setRightWidth'; px: number }
  | { type: 'resizeRight'; delta: number };

export function workbenchReducer(s: WorkbenchState, a: WorkbenchAction): WorkbenchState {
  switch (a.type) {
    case 'panel':
      return a.id === s.activePanel && s.leftSidebarOpen
        ? { ...s, leftSidebarOpen: false }
        : { ...s, activePanel: a.id, leftSidebarOpen: true };
    case 'toggleLeft':
      return { ...s, leftSidebarOpen: !s.leftSidebarOpen };
    case 'toggleRight':
      return { ...s, rightSidebarOpen: !s.rightSidebarOpen };
    case 'openRight':
      return s.rightSidebarOpen ? s : { ...s, rightSidebarOpen: true };
    case 'setLeftWidth':
      return { ...s, leftSidebarWidth: clamp(a.px, LEFT_MIN, LEFT_MAX) };
    case 'resizeLeft':
      return { ...s, leftSidebarWidth: clamp(s.leftSidebarWidth + a.delta, LEFT_MIN, LEFT_MAX) };
    case 'setRightWidth':
      return { ...s, rightSidebarWidth: clamp(a.px, RIGHT_MIN, RIGHT_MAX) };
    case 'resizeRight':
      return {
        ...s,
        rightSidebarWidth: clamp(s.rightSidebarWidth + a.delta, RIGHT_MIN, RIGHT_MAX),
      };
  }
}
