import { describe, expect, it } from 'vitest';
import { countMatches, nextPosition, previousPosition } from './search';

describe('terminal search counting', () => {
  it.each([
    [['abcABCabc'], 'abc', 3],
    [['aaaa'], 'aa', 2],
    [['foo bar', '', 'FOO', 'xfoox   '], 'foo', 3],
    [['trailing   '], ' ', 0], // trailing blanks are not part of the line
    [['anything'], '', 0],
    // an occurrence broken across a wrapped line end is not counted
    [['...ab', 'c...'], 'abc', 0],
  ])('%j / %s counts %i', (lines, q, n) => {
    expect(countMatches(lines, q)).toBe(n);
  });

  it('moves forward and wraps to 1 past the end', () => {
    const seen: number[] = [];
    let c = 0;
    for (let i = 0; i < 7; i++) seen.push((c = nextPosition(c, 3)));
    expect(seen).toEqual([1, 2, 3, 1, 2, 3, 1]);
  });

  it('moves back and wraps to the count below 1', () => {
    expect(previousPosition(1, 5)).toBe(5);
    expect(previousPosition(0, 5)).toBe(5);
    expect(previousPosition(3, 5)).toBe(2);
  });

  it('a counter left beyond a smaller new count comes back in range', () => {
    expect(nextPosition(7, 3)).toBe(1);
    expect(previousPosition(7, 3)).toBe(3);
  });

  it('no matches puts the counter at 0', () => {
    expect(nextPosition(4, 0)).toBe(0);
    expect(previousPosition(4, 0)).toBe(0);
  });
});
