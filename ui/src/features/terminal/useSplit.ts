import { useCallback, useState, type Dispatch, type SetStateAction } from 'react';
import type { SessionInfo } from '../../api';
import { toggleSplitOutcome, validateSplit, type SplitState } from './split';

export type Pane = SplitState['focusedPane'];

export interface SplitPanes {
  split: SplitState | null;
  setSplit: Dispatch<SetStateAction<SplitState | null>>;
  pickerOpen: boolean;
  setPickerOpen: Dispatch<SetStateAction<boolean>>;
  toggleSplit: () => void;
  focusPane: (pane: Pane) => void;
}

/**
 * One split per window, drawn in whichever terminal tab is active. The terminal session that
 * was active before is the left pane's; a right session that becomes active is replaced by one
 * that is neither of the two.
 */
export function useSplit(sessions: SessionInfo[], activeSessionId: string | null): SplitPanes {
  const [split, setSplit] = useState<SplitState | null>(null);
  const [pickerOpen, setPickerOpen] = useState(false);
  const [leftSessionId, setLeftSessionId] = useState<string | null>(null);
  const validSplit = validateSplit(split, sessions, activeSessionId, leftSessionId);
  if (validSplit !== split) setSplit(validSplit);
  if (activeSessionId && activeSessionId !== leftSessionId) setLeftSessionId(activeSessionId);
  const toggleSplit = useCallback(() => {
    const outcome = toggleSplitOutcome(split, sessions, activeSessionId);
    if ('unchanged' in outcome) return;
    setSplit(outcome.split);
    setPickerOpen(outcome.pickerOpen);
  }, [split, sessions, activeSessionId]);
  const focusPane = useCallback(
    (pane: Pane) =>
      setSplit((sp) => (sp && sp.focusedPane !== pane ? { ...sp, focusedPane: pane } : sp)),
    [],
  );
  return { split, setSplit, pickerOpen, setPickerOpen, toggleSplit, focusPane };
}
