export interface TerminalSize {
  cols: number;
  rows: number;
}

/** Position of the highlighted match among all matches (both 0 when nothing matches). */
export interface SearchResultCount {
  resultIndex: number;
  resultCount: number;
}

/** Sends keystrokes, answers and sizes of one terminal to its session. */
export interface TerminalIo {
  /** What the user typed (makes this page the one that answers the session's queries). */
  write(sessionId: string, data: string): Promise<unknown>;
  /** The emulator's answer to a query of the session; the program drops all but one page's. */
  answer(sessionId: string, data: string): Promise<unknown>;
  /** This page answers the session's queries from now on (its user focused a view of it). */
  claimAnswers(sessionId: string): Promise<unknown>;
  resize(sessionId: string, cols: number, rows: number): Promise<unknown>;
}
