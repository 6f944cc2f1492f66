/** An entry of the command palette; the shortcut is a display text only. */
export interface PaletteCommand {
  id: string;
  label: string;
  shortcut?: string;
  action: () => void;
}

/** True when the query's characters appear in the text in order (case ignored); "" matches all. */
export function fuzzyMatch(text: string, query: string): boolean {
  const t = text.toLowerCase();
  const q = query.toLowerCase();
  let at = 0;
  for (let i = 0; i < t.length && at < q.length; i++) {
    if (t[i] === q[at]) at++;
  }
  return at === q.length;
}

export const isCommandMode = (query: string) => query.startsWith('>');

/** In command mode the query without its ">", trimmed; otherwise the query as typed. */
export function searchQueryOf(query: string): string {
  return isCommandMode(query) ? query.slice(1).trim() : query;
}

/** The commands the palette lists for a query, in list order. */
export function filterCommands(commands: PaletteCommand[], query: string): PaletteCommand[] {
  const search = searchQueryOf(query);
  if (!isCommandMode(query) || search === '') return commands;
  return commands.filter((c) => fuzzyMatch(c.label, search));
}

/** One step of the palette selection: clamped at both ends, no wrapping. */
export function stepSelection(index: number, direction: 'up' | 'down', count: number): number {
  if (direction === 'up') return Math.max(0, index - 1);
  return Math.max(0, Math.min(count - 1, index + 1));
}

/** One step of a menu's focus: wraps around at both ends. */
export function wrapIndex(index: number, direction: 'up' | 'down', count: number): number {
  if (count <= 0) return 0;
  return direction === 'up' ? (index - 1 + count) % count : (index + 1) % count;
}
