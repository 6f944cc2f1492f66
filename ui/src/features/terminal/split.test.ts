import { describe, expect, it } from 'vitest';
import type { SessionInfo } from '../../api/types';
import {
  newSplit,
  paneLabel,
  pickerCandidates,
  ratioAt,
  toggleSplitOutcome,
  validateSplit,
} from './split';
import type { Tab } from '../../lib/tabModel';

const s = (id: string, username = 'u', host = 'h'): SessionInfo => ({
  id,
  kind: 'ssh',
  host,
  port: 22,
  username,
  status: 'Running',
});
const [a, b, c] = [s('aaaaaaaa-1'), s('bbbbbbbb-2'), s('cccccccc-3')];

describe('toggling the split', () => {
  it.each([
    ['one session: nothing', [a], { unchanged: true }],
    ['two sessions: at once with the other', [a, b], { split: newSplit(b.id), pickerOpen: false }],
    ['three sessions: the picker', [a, b, c], { split: null, pickerOpen: true }],
  ])('%s', (_name, sessions, want) => {
    expect(toggleSplitOutcome(null, sessions, a.id)).toEqual(want);
  });

  it('with a split, toggling removes it; without an active terminal every session is a candidate', () => {
    expect(toggleSplitOutcome(newSplit(b.id), [a, b], a.id)).toEqual({
      split: null,
      pickerOpen: false,
    });
    expect(toggleSplitOutcome(null, [a], null)).toEqual({
      split: newSplit(a.id),
      pickerOpen: false,
    });
  });

  it('the picker lists all but the active and the current right session, in list order', () => {
    expect(pickerCandidates([a, b, c], a.id, null).map((x) => x.id)).toEqual([b.id, c.id]);
    expect(pickerCandidates([a, b, c], a.id, newSplit(c.id)).map((x) => x.id)).toEqual([b.id]);
  });
});

describe('keeping the split valid', () => {
  const split = { ...newSplit(b.id), splitRatio: 0.3, focusedPane: 'right' as const };

  it.each([
    ['unchanged while valid', [a, b, c], a.id, split],
    ['removed when the right session closed', [a, c], a.id, null],
    [
      'a third session replaces a right one that became active',
      [a, b, c],
      b.id,
      { ...split, rightSessionId: c.id, focusedPane: 'left' },
    ],
    ['removed when no third session is left', [a, b], b.id, null],
    ['unchanged while no terminal tab is active', [a, b, c], null, split],
    [
      'another tab that became active has the keyboard',
      [a, b, c],
      c.id,
      { ...split, focusedPane: 'left' },
    ],
  ])('%s', (_name, sessions, active, want) => {
    // The tab of a was active, with b on the right.
    expect(validateSplit(split, sessions, active, a.id)).toEqual(want);
  });

  it('a replaced right session stays put on the next check: no loop between renders', () => {
    const swapped = validateSplit(split, [a, b, c], b.id, a.id);
    expect(swapped?.rightSessionId).toBe(c.id);
    expect(validateSplit(swapped, [a, b, c], b.id, b.id)).toBe(swapped);
  });

  it('the divider keeps the ratio between 0.2 and 0.8', () => {
    expect(ratioAt(0, 100, 1000)).toBe(0.2);
    expect(ratioAt(5000, 100, 1000)).toBe(0.8);
    expect(ratioAt(600, 100, 1000)).toBe(0.5);
  });
});

describe('pane labels', () => {
  const tab = (sessionId: string, label: string): Tab => ({
    id: `terminal-${sessionId}`,
    type: 'terminal',
    label,
    customLabel: 'custom',
    closable: true,
    data: { type: 'terminal', sessionId },
  });

  it.each([
    ['the tab label, not the custom one', a.id, [a], [tab(a.id, 'dev@box')], 'dev@box'],
    ['user@host without a tab', a.id, [a], [], 'u@h'],
    ['the host without a user', 'x', [s('x', '', 'only-host')], [], 'only-host'],
    ['8 characters of the id otherwise', 'abcdefghij', [s('abcdefghij', '', '')], [], 'abcdefgh'],
    ['8 characters of an unknown session', 'zzzzzzzzzz', [a], [], 'zzzzzzzz'],
  ])('%s', (_name, id, sessions, tabs, want) => {
    expect(paneLabel(id, sessions, tabs)).toBe(want);
  });
});
