import { afterEach, describe, expect, it } from 'vitest';
import { REMEMBERED_SESSIONS, rememberedSessionSize, rememberSessionSize } from './sessionSizes';

afterEach(() => localStorage.clear());

describe('remembered session sizes', () => {
  it.each([
    ['not JSON', '{'],
    ['a list', '[[80,24]]'],
    ['a bad size', '{"s":[80,0]}'],
    ['a text size', '{"s":["80","24"]}'],
  ])('%s is nothing remembered', (_, stored) => {
    localStorage.setItem('nuvrel:session-sizes', stored);
    expect(rememberedSessionSize('s')).toBeUndefined();
    rememberSessionSize('t', { cols: 80, rows: 24 });
    expect(rememberedSessionSize('t')).toEqual({ cols: 80, rows: 24 });
  });

  it('keeps the sessions told last; telling one again keeps it', () => {
    for (let i = 0; i <= REMEMBERED_SESSIONS; i++) {
      rememberSessionSize(`s${i}`, { cols: 80 + i, rows: 24 });
      if (i === 0) continue;
      rememberSessionSize('s1', { cols: 100, rows: 30 + (i % 2) });
    }
    expect(rememberedSessionSize('s0')).toBeUndefined();
    expect(rememberedSessionSize('s1')).toEqual({
      cols: 100,
      rows: 30 + (REMEMBERED_SESSIONS % 2),
    });
    expect(rememberedSessionSize('s2')).toEqual({ cols: 82, rows: 24 });
  });
});
