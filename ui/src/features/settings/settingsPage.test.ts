import { describe, expect, it } from 'vitest';
import { SHORTCUT_LIST, fontLabelOf, isFontInstalled, visibleSections } from './settingsPage';

describe('settings search', () => {
  it.each([
    ['', ['appearance', 'terminal', 'shortcuts', 'gateway', 'about']],
    ['   ', ['appearance', 'terminal', 'shortcuts', 'gateway', 'about']],
    ['THEME', ['appearance']],
    ['font', ['terminal']],
    ['키', ['shortcuts']],
    ['ver', ['about']],
    [' 테마', []],
    ['테마 ', []],
    ['터', ['terminal', 'gateway']],
  ])('%j shows %j', (query, want) => {
    expect(visibleSections(query)).toEqual(want);
  });
});

describe('fonts', () => {
  it.each([
    ["'D2Coding', monospace", 'D2Coding'],
    ["'My Font', monospace", 'My Font'],
    ['"Other", serif', 'Other'],
    ["'', monospace", "'', monospace"],
  ])('%j is shown as %j', (list, label) => {
    expect(fontLabelOf(list)).toBe(label);
  });

  function canvasMeasuring(width: (font: string) => number) {
    const ctx = {
      font: '',
      measureText() {
        return { width: width(this.font) };
      },
    };
    return () => ({ getContext: () => ctx }) as unknown as HTMLCanvasElement;
  }

  it('a font counts as installed when any base family measures differently', () => {
    // Same widths against monospace and sans-serif, different against serif.
    const serifOnly = canvasMeasuring((f) =>
      f.includes("'X'") && f.endsWith('serif') && !f.includes('sans') ? 2 : 1,
    );
    expect(isFontInstalled('X', serifOnly)).toBe(true);
    expect(
      isFontInstalled(
        'X',
        canvasMeasuring(() => 1),
      ),
    ).toBe(false);
    expect(
      isFontInstalled('X', () => ({ getContext: () => null }) as unknown as HTMLCanvasElement),
    ).toBe(false);
  });
});

describe('the shortcut list', () => {
  it('has every key of the README table, which says Settings → 단축키 lists them too', async () => {
    const { readFileSync } = await import('node:fs');
    const readme = readFileSync(`${process.cwd()}/../README.md`, 'utf8');
    const table = readme.slice(readme.indexOf('## Keyboard shortcuts'));
    const rows = table.slice(0, table.indexOf('단축키 lists them too')).split('\n');
    const keys = rows
      .filter((r) => r.startsWith('| `'))
      .flatMap((r) => [...r.split('|')[1].matchAll(/`([^`]+)`/g)].map((m) => m[1]));
    expect(keys.length).toBeGreaterThan(10);
    expect(SHORTCUT_LIST.map((s) => s.keys).sort()).toEqual([...keys].sort());
  });
});
