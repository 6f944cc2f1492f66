import { describe, expect, it } from 'vitest';
import { countMatches, matchOrdinal } from './search';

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

  it.each([
    // lines, query, row, column of the highlighted match, its number
    [['needle x needle', 'needle', 'NEEDLE needle'], 'needle', 0, 0, 1],
    [['needle x needle', 'needle', 'NEEDLE needle'], 'needle', 0, 9, 2],
    [['needle x needle', 'needle', 'NEEDLE needle'], 'needle', 2, 7, 5],
    [['aaaa'], 'aa', 0, 2, 2], // not overlapping: the second match starts at 2
    [['...ab', 'c... abc'], 'abc', 0, 3, 1], // the wrapped one counts as the next
    [['nothing here'], 'abc', 0, 0, 0],
    [['abc'], '', 0, 0, 0],
  ])('in %j the match of %s at %i:%i is number %i', (lines, q, row, col, n) => {
    expect(matchOrdinal(lines, q, row, col)).toBe(n);
  });
});
