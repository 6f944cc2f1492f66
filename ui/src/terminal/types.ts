export interface TerminalSize {
  cols: number;
  rows: number;
}

/** Position of the highlighted match among all matches (both 0 when nothing matches). */
export interface SearchResultCount {
  resultIndex: number;
  resultCount: number;
}

/** Sends keystrokes and sizes of one terminal to its session. */
export interface TerminalIo {
  write(sessionId: string, data: string): Promise<unknown>;
  resize(sessionId: string, cols: number, rows: number): Promise<unknown>;
}
