import { describe, expect, it } from 'vitest';
import type { SessionInfo } from '../api/types';
import {
  INITIAL_TAB_STATE,
  addExternalTab,
  applyLabelRename,
  closeTab,
  customSessionLabels,
  explorerSessionId,
  followSessions,
  neighbourTabId,
  openFileTab,
  openSettingsTab,
  parseCustomLabels,
  restoredTabState,
  serializeCustomLabels,
  serializeTabs,
  setTabDirty,
  sessionLabels,
  setActive,
  tabFromTransfer,
  type TabState,
} from './tabModel';

const ssh = (id: string): SessionInfo => ({
  id,
  kind: 'ssh',
  host: 'h',
  port: 22,
  username: 'u',
  status: 'Running',
});
const local = (id: string): SessionInfo => ({
  id,
  kind: 'local',
  host: 'box',
  port: 0,
  username: 'me',
  status: 'Running',
});
const none = new Map<string, string>();
const ids = (s: TabState) => s.tabs.map((t) => t.id);

describe('tab model following the session list', () => {
  it('two sessions arriving at once get two tabs in list order, the second active', () => {
    const s = followSessions(INITIAL_TAB_STATE, [local('a'), ssh('b')], none);
    expect(ids(s)).toEqual(['terminal-a', 'terminal-b']);
    expect(s.tabs.map((t) => t.label)).toEqual(['Local: box', 'u@h']);
    expect(s.activeTabId).toBe('terminal-b');
  });

  it('the session just opened is the active tab, wherever the list puts it', () => {
    let s = followSessions(INITIAL_TAB_STATE, [ssh('a')], none);
    // A session opened elsewhere comes in the same list, after the one this page opened.
    s = followSessions(s, [ssh('a'), ssh('mine'), ssh('other')], none, 'mine');
    expect(ids(s)).toEqual(['terminal-a', 'terminal-mine', 'terminal-other']);
    expect(s.activeTabId).toBe('terminal-mine');
    // Later lists leave the active tab alone.
    s = followSessions({ ...s, activeTabId: 'terminal-a' }, [ssh('a'), ssh('mine')], none, 'mine');
    expect(s.activeTabId).toBe('terminal-a');
  });

  it('a session without kind is labelled as ssh; stored custom labels are applied', () => {
    const s = followSessions(
      INITIAL_TAB_STATE,
      [{ ...ssh('x'), kind: undefined }],
      new Map([['x', 'prod']]),
    );
    expect(s.tabs[0]).toMatchObject({ label: 'u@h', customLabel: 'prod' });
  });

  it('a torn-off tab does not come back on refresh, but comes back when merged', () => {
    let s = followSessions(INITIAL_TAB_STATE, [ssh('a'), ssh('b')], none);
    s = { ...s, tabs: s.tabs.filter((t) => t.id !== 'terminal-a') }; // removed silently after tear-off
    s = followSessions(s, [ssh('a'), ssh('b')], none);
    expect(ids(s)).toEqual(['terminal-b']);
    s = addExternalTab(
      s,
      tabFromTransfer('terminal-a', {
        type: 'terminal',
        sessionId: 'a',
        label: 'u@h',
        customLabel: 'c',
      }),
    );
    expect(ids(s)).toEqual(['terminal-b', 'terminal-a']);
    expect(s.activeTabId).toBe('terminal-a');
    expect(s.tabs[1].customLabel).toBe('c');
  });

  it('repairs the active tab when its session goes, and leaves none when the list empties', () => {
    let s = followSessions(INITIAL_TAB_STATE, [ssh('a'), ssh('b'), ssh('c')], none);
    s = { ...s, activeTabId: 'terminal-a' };
    s = followSessions(s, [ssh('b'), ssh('c')], none);
    expect(s.activeTabId).toBe('terminal-c');
    s = followSessions(s, [], none);
    expect(s.tabs).toEqual([]);
    expect(s.activeTabId).toBeNull();
  });

  it('file tabs of a vanished session stay; closing a tab repairs the active id', () => {
    let s = followSessions(INITIAL_TAB_STATE, [ssh('a')], none);
    s = openFileTab(s, 'a', '/etc/notes.MD');
    expect(s.tabs[1]).toMatchObject({ label: 'notes.MD', data: { fileType: 'markdown' } });
    s = followSessions(s, [], none);
    expect(ids(s)).toEqual(['file-a-/etc/notes.MD']);
    s = closeTab(s, 'file-a-/etc/notes.MD');
    expect(s.activeTabId).toBeNull();
  });

  it('opening the same file twice gives one tab; the same path on two sessions gives two', () => {
    let s = openFileTab(INITIAL_TAB_STATE, 'a', '/x/Makefile');
    s = openSettingsTab(s);
    s = openFileTab(s, 'a', '/x/Makefile');
    expect(s.activeTabId).toBe('file-a-/x/Makefile');
    s = openFileTab(s, 'b', '/x/Makefile');
    expect(ids(s)).toEqual(['file-a-/x/Makefile', 'settings', 'file-b-/x/Makefile']);
    expect(s.tabs[0].data).toMatchObject({ fileType: 'text' });
  });

  it('opening settings again re-targets the one settings tab', () => {
    let s = openSettingsTab(INITIAL_TAB_STATE);
    s = openSettingsTab(s, 'shortcuts');
    expect(s.tabs).toHaveLength(1);
    expect(s.tabs[0].data).toEqual({ type: 'settings', section: 'shortcuts' });
  });
});

describe('custom label store', () => {
  it('writes only the last 200 entries in insertion order; a changed entry keeps its place', () => {
    const map = new Map<string, string>();
    for (let i = 0; i < 201; i++) applyLabelRename(map, `s${i}`, `label ${i}`);
    applyLabelRename(map, 's1', '  renamed  '); // keeps its place, trimmed
    let written = JSON.parse(serializeCustomLabels(map));
    expect(Object.keys(written)).toHaveLength(200);
    expect(written.s0).toBeUndefined();
    expect(written.s1).toBe('renamed');
    expect(map.size).toBe(201); // memory is not trimmed

    applyLabelRename(map, 's2', '   '); // blank removes
    applyLabelRename(map, 's0', ''); // removed and set again moves to the end
    applyLabelRename(map, 's0', 'back');
    applyLabelRename(map, 'new', 'n');
    written = JSON.parse(serializeCustomLabels(map));
    expect(written.s2).toBeUndefined();
    expect(Object.keys(written).slice(-2)).toEqual(['s0', 'new']);
    expect(written.s1).toBeUndefined(); // now the oldest, beyond the cap
    expect(written.s3).toBe('label 3');
  });

  it.each([[null], ['not json'], ['[1,2]'], ['"text"']])(
    'an unreadable store (%s) reads as empty',
    (text) => {
      expect(parseCustomLabels(text).size).toBe(0);
    },
  );
});

describe('layout saved at exit', () => {
  it('lists only terminal tab ids, with zero position and size', async () => {
    const { buildWindowLayout } = await import('./tabModel');
    let s = followSessions(INITIAL_TAB_STATE, [ssh('a')], none);
    s = openSettingsTab(openFileTab(s, 'a', '/x.md'));
    const layout = buildWindowLayout(
      s.tabs,
      s.activeTabId,
      new Date(Date.UTC(2026, 0, 2, 3, 4, 5, 6)),
    );
    expect(layout).toEqual({
      windows: [
        {
          id: 'main',
          window_type: 'Main',
          position: { x: 0, y: 0 },
          size: { width: 0, height: 0 },
          tabs: ['terminal-a'],
          active_tab_id: 'settings',
        },
      ],
      active_window_id: 'main',
      saved_at: '2026-01-02T03:04:05.006Z',
    });
  });
});

describe('what the panels name and show', () => {
  it('labels terminal tabs only, renamed ones by their new name; the custom list holds only those', () => {
    let s = followSessions(INITIAL_TAB_STATE, [local('a'), ssh('b')], new Map([['b', 'prod']]));
    s = openSettingsTab(openFileTab(s, 'a', '/x.md'));
    expect(sessionLabels(s.tabs)).toEqual({ a: 'Local: box', b: 'prod' });
    expect(customSessionLabels(s.tabs)).toEqual({ b: 'prod' });
  });

  it.each([
    ['a file tab', 'file-a-/x.md', 'a'],
    ['a terminal tab', 'terminal-a', 'a'],
    ['the settings tab', 'settings', 'b'],
  ])('the explorer follows %s, else shows the newest session', (_name, activeId, expected) => {
    let s = followSessions(INITIAL_TAB_STATE, [local('a'), ssh('b')], none);
    s = setActive(openSettingsTab(openFileTab(s, 'a', '/x.md')), activeId);
    const active = s.tabs.find((t) => t.id === s.activeTabId) ?? null;
    expect(explorerSessionId(active, [local('a'), ssh('b')])).toBe(expected);
  });

  it('without a tab the explorer shows the newest session, and none without sessions', () => {
    expect(explorerSessionId(null, [local('a'), ssh('b')])).toBe('b');
    expect(explorerSessionId(null, [])).toBeNull();
  });

  it('switching tabs wraps around both ways; one tab has no neighbour', () => {
    const s = followSessions(INITIAL_TAB_STATE, [local('a'), ssh('b'), ssh('c')], none);
    expect(neighbourTabId(s.tabs, 'terminal-a', 'prev')).toBe('terminal-c');
    expect(neighbourTabId(s.tabs, 'terminal-c', 'next')).toBe('terminal-a');
    expect(neighbourTabId(s.tabs, 'terminal-b', 'next')).toBe('terminal-c');
    expect(neighbourTabId(s.tabs.slice(0, 1), 'terminal-a', 'next')).toBeNull();
  });
});

describe('the tabs across a reload of the page', () => {
  // The page before the reload: three terminals (the second torn off into a mini window), two
  // file tabs and settings, the first file tab active and edited.
  const before = () => {
    let s = followSessions(INITIAL_TAB_STATE, [ssh('a'), local('b'), ssh('c')], none);
    s = openFileTab(s, 'a', '/etc/hosts');
    s = openSettingsTab(s);
    s = openFileTab(s, 'c', '/srv/app.py');
    s = closeTab(s, 'terminal-b'); // torn off: the session runs on, shown elsewhere
    s = setActive(s, 'file-a-/etc/hosts');
    return setTabDirty(s, 'file-a-/etc/hosts', true);
  };

  it('come back in their order with the active one, the unsaved mark left to the file', () => {
    const saved = serializeTabs(before());
    const again = followSessions(restoredTabState(saved), [ssh('a'), local('b'), ssh('c')], none);
    expect(ids(again)).toEqual(ids(before()));
    expect(again.activeTabId).toBe('file-a-/etc/hosts');
    expect(again.tabs.some((t) => t.dirty)).toBe(false);
    // The torn-off session stays in its mini window.
    expect(ids(again)).not.toContain('terminal-b');
  });

  it("lose an ended session's tabs, and gain a new session's after them", () => {
    const saved = serializeTabs(before());
    const again = followSessions(restoredTabState(saved), [ssh('c'), ssh('d')], none);
    expect(ids(again)).toEqual(['terminal-c', 'settings', 'file-c-/srv/app.py', 'terminal-d']);
    // The active tab's session ended: the newest session's tab is active, as always.
    expect(again.activeTabId).toBe('terminal-d');
  });

  it('keep the record until the session list comes, and read nothing from a broken one', () => {
    const saved = serializeTabs(before());
    const waiting = restoredTabState(saved);
    expect(waiting.tabs).toEqual([]);
    expect(serializeTabs(waiting)).toBe(saved);
    for (const text of [null, '', '{', '[]', JSON.stringify({ tabs: [{ id: 1 }, null, 'x'] })])
      expect(
        followSessions(restoredTabState(text), [ssh('a')], none).tabs.map((t) => t.id),
      ).toEqual(['terminal-a']);
  });
});
