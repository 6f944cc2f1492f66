// Search in one emulator's buffer: the search add-on moves the selection to a match, and the
// count says which of all matches is highlighted.

import { SearchAddon } from '@xterm/addon-search';
import type { Terminal } from '@xterm/xterm';
import { countMatches, matchOrdinal } from './search';
import type { SearchResultCount } from './types';

export const NO_MATCH: SearchResultCount = { resultIndex: 0, resultCount: 0 };

export class BufferSearch {
  private readonly terminal: Terminal;
  private readonly addon = new SearchAddon();

  constructor(terminal: Terminal) {
    this.terminal = terminal;
    terminal.loadAddon(this.addon);
  }

  /** Moves to the next or previous match and numbers the one now highlighted. */
  find(query: string, forward: boolean): SearchResultCount {
    if (!query) return NO_MATCH;
    const options = { caseSensitive: false, regex: false };
    const found = forward
      ? this.addon.findNext(query, options)
      : this.addon.findPrevious(query, options);
    const lines = this.bufferLines();
    const count = countMatches(lines, query);
    const at = found ? this.terminal.getSelectionPosition() : undefined;
    if (count === 0 || !at) return { resultIndex: 0, resultCount: count };
    const row = this.terminal.buffer.active.getLine(at.start.y);
    const column = row ? row.translateToString(false, 0, at.start.x).length : 0;
    return { resultIndex: matchOrdinal(lines, query, at.start.y, column), resultCount: count };
  }

  clear(): void {
    this.addon.clearDecorations();
  }

  dispose(): void {
    this.addon.dispose();
  }

  private bufferLines(): string[] {
    const buf = this.terminal.buffer.active;
    const lines: string[] = [];
    for (let i = 0; i < buf.length; i++) lines.push(buf.getLine(i)?.translateToString(true) ?? '');
    return lines;
  }
}
