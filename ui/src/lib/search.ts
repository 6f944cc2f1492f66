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

/** Position after moving forward; wraps to 1 past the end, 0 when nothing matches. */
export function nextPosition(counter: number, count: number): number {
  if (count <= 0) return 0;
  return counter + 1 > count ? 1 : counter + 1;
}

/**
 * Position after moving back; wraps to the last match below 1, 0 when nothing matches.
 * The counter outlives a search, so it may stand beyond a smaller new count: keep it in range.
 */
export function previousPosition(counter: number, count: number): number {
  if (count <= 0) return 0;
  return counter - 1 < 1 ? count : Math.min(counter - 1, count);
}
