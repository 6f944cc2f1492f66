import { describe, expect, it } from 'vitest';
import { DEFAULT_WORKBENCH, parseWorkbenchState, workbenchReducer as r } from './workbenchState';

describe('workbench state', () => {
  it('lays stored keys over the defaults, keeping unknown keys and taking values unclamped', () => {
    const s = parseWorkbenchState(
      JSON.stringify({ leftSidebarWidth: 1000, activePanel: 'mcp', extra: 1 }),
    );
    expect(s).toEqual({
      ...DEFAULT_WORKBENCH,
      leftSidebarWidth: 1000,
      activePanel: 'mcp',
      extra: 1,
    });
    // the next resize clamps
    expect(r(s, { type: 'resizeLeft', delta: -1 }).leftSidebarWidth).toBe(400);
  });

  it.each([[null], ['{oops'], ['null'], ['"str"'], ['[1]']])('%s gives the defaults', (text) => {
    expect(parseWorkbenchState(text)).toEqual(DEFAULT_WORKBENCH);
  });

  it('clamps resizes at both limits and moves back at once', () => {
    let s = { ...DEFAULT_WORKBENCH };
    s = r(s, { type: 'resizeLeft', delta: 500 });
    expect(s.leftSidebarWidth).toBe(400);
    s = r(s, { type: 'resizeLeft', delta: -10 });
    expect(s.leftSidebarWidth).toBe(390);
    s = r(s, { type: 'resizeRight', delta: -500 });
    expect(s.rightSidebarWidth).toBe(200);
    expect(r(s, { type: 'setRightWidth', px: 9999 }).rightSidebarWidth).toBe(400);
    expect(r(s, { type: 'setLeftWidth', px: 10 }).leftSidebarWidth).toBe(150);
  });

  it('clicking the shown panel closes the sidebar; clicking again reopens it with that panel', () => {
    let s = r(DEFAULT_WORKBENCH, { type: 'panel', id: 'sessions' });
    expect(s).toMatchObject({ leftSidebarOpen: false, activePanel: 'sessions' });
    s = r(s, { type: 'panel', id: 'sessions' });
    expect(s).toMatchObject({ leftSidebarOpen: true, activePanel: 'sessions' });
    s = r(r(s, { type: 'toggleLeft' }), { type: 'panel', id: 'ports' });
    expect(s).toMatchObject({ leftSidebarOpen: true, activePanel: 'ports' });
  });
});
