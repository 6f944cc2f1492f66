import { describe, expect, it } from 'vitest';
import { fontLabelOf, isFontInstalled, visibleSections } from './settingsPage';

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
