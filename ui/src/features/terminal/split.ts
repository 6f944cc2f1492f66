import type { SessionInfo } from '../../api/types';
import { terminalTabId, type Tab } from '../../lib/tabModel';

export interface SplitState {
  rightSessionId: string;
  focusedPane: 'left' | 'right';
  splitRatio: number;
}

export const MIN_SPLIT_RATIO = 0.2;
export const MAX_SPLIT_RATIO = 0.8;

export const clampRatio = (r: number) => Math.min(MAX_SPLIT_RATIO, Math.max(MIN_SPLIT_RATIO, r));

export const newSplit = (rightSessionId: string, ratio = 0.5): SplitState => ({
  rightSessionId,
  focusedPane: 'left',
  splitRatio: ratio,
});

/**
 * What toggling does without a split: split with the only candidate, open the picker when
 * there are several, nothing when there is none. With a split, toggling removes it.
 */
export function toggleSplitOutcome(
  split: SplitState | null,
  sessions: SessionInfo[],
  activeSessionId: string | null,
): { split: SplitState | null; pickerOpen: boolean } | { unchanged: true } {
  if (split) return { split: null, pickerOpen: false };
  const candidates = sessions.filter((s) => s.id !== activeSessionId);
  if (candidates.length === 0) return { unchanged: true };
  if (candidates.length === 1) return { split: newSplit(candidates[0].id), pickerOpen: false };
  return { split: null, pickerOpen: true };
}

/** The sessions the picker offers: all but the active one and the one already on the right. */
export function pickerCandidates(
  sessions: SessionInfo[],
  activeSessionId: string | null,
  split: SplitState | null,
): SessionInfo[] {
  return sessions.filter((s) => s.id !== activeSessionId && s.id !== split?.rightSessionId);
}

/**
 * Keeps the split valid for the current sessions and active session: a right session that
 * left ends the split; one that became the active session (its tab was chosen) is replaced by
 * the first session that is neither of the two shown before, or ends the split when there is
 * none. A terminal tab that became active (chosen or just opened) takes the keyboard: its own
 * pane, the left one, is focused. `previousActiveId` is the terminal session that was active
 * before. No active terminal leaves the split unchanged.
 */
export function validateSplit(
  split: SplitState | null,
  sessions: SessionInfo[],
  activeSessionId: string | null,
  previousActiveId: string | null,
): SplitState | null {
  if (!split) return null;
  if (!sessions.some((s) => s.id === split.rightSessionId)) return null;
  if (!activeSessionId || activeSessionId === previousActiveId) return split;
  const focused = split.focusedPane === 'left' ? split : { ...split, focusedPane: 'left' as const };
  if (activeSessionId !== split.rightSessionId) return focused;
  const other = sessions.find((s) => s.id !== activeSessionId && s.id !== previousActiveId);
  return other ? { ...focused, rightSessionId: other.id } : null;
}

/** The name a pane header shows for a session. */
export function paneLabel(sessionId: string, sessions: SessionInfo[], tabs: Tab[]): string {
  const short = sessionId.slice(0, 8);
  const s = sessions.find((x) => x.id === sessionId);
  if (!s) return short;
  const tab = tabs.find((t) => t.id === terminalTabId(sessionId));
  if (tab?.label) return tab.label;
  if (s.username && s.host) return `${s.username}@${s.host}`;
  return s.host || short;
}

/** The divider's ratio for a pointer x over a container, kept within 0.2 to 0.8. */
export function ratioAt(mouseX: number, containerLeft: number, containerWidth: number): number {
  if (containerWidth <= 0) return 0.5;
  return clampRatio((mouseX - containerLeft) / containerWidth);
}
