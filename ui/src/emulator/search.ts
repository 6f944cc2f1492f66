/** Non-overlapping, case-insensitive occurrences of query, counted line by line. */
export function countMatches(lines: Iterable<string>, query: string): number {
  if (!query) return 0;
  const q = query.toLowerCase();
  let count = 0;
  for (const raw of lines) {
    const line = raw.replace(/\s+$/, '').toLowerCase();
    let at = line.indexOf(q);
    while (at >= 0) {
      count++;
      at = line.indexOf(q, at + q.length);
    }
  }
  return count;
}

/**
 * Number (from 1) of the match at `row`, `column` among all matches counted as countMatches
 * counts them, `column` being an index into that line's text; 0 when nothing matches. A match
 * that countMatches does not see (one that wraps across a line end) takes the number of the next.
 */
export function matchOrdinal(
  lines: readonly string[],
  query: string,
  row: number,
  column: number,
): number {
  if (!query) return 0;
  const q = query.toLowerCase();
  let before = 0;
  let total = 0;
  lines.forEach((raw, r) => {
    const line = raw.replace(/\s+$/, '').toLowerCase();
    let at = line.indexOf(q);
    while (at >= 0) {
      total++;
      if (r < row || (r === row && at < column)) before++;
      at = line.indexOf(q, at + q.length);
    }
  });
  return total === 0 ? 0 : Math.min(before + 1, total);
}
