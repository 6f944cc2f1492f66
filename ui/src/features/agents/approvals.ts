export interface ApprovalHistoryEntry {
  requestId: string;
  capability: string;
  decision: 'approved' | 'denied';
  timestamp: number;
}

const HISTORY_SHOWN = 10;

// Characters that draw nothing or move what follows (format and bidirectional controls,
// separators other than the space, unassigned and private code points, lone surrogates).
const INVISIBLE = /[\p{C}\p{Z}]/gu;

function escapeInvisible(text: string): string {
  return text.replace(INVISIBLE, (ch) =>
    ch === ' ' || ch === '\n'
      ? ch
      : Array.from(
          { length: ch.length },
          (_, i) => `\\u${ch.charCodeAt(i).toString(16).padStart(4, '0')}`,
        ).join(''),
  );
}

export interface ShownParams {
  /** The whole value as indented JSON, with characters that draw nothing written as escapes. */
  text: string;
  /** Its size as compact JSON in UTF-8, as the tool gets it. */
  bytes: number;
}

/** The arguments of a request as a card shows them: whole, nothing hidden. */
export function shownParams(params: unknown): ShownParams {
  const value = params === undefined ? null : params;
  const text = JSON.stringify(value, null, 2) ?? 'null';
  const bytes = new TextEncoder().encode(JSON.stringify(value) ?? 'null').length;
  return { text: escapeInvisible(text), bytes };
}

export const shownHistory = (history: ApprovalHistoryEntry[]) => history.slice(-HISTORY_SHOWN);

/** Hour and minute in the Korean 12-hour form ("오후 03:07"). */
export function answerTime(timestamp: number): string {
  return new Date(timestamp).toLocaleTimeString('ko-KR', { hour: '2-digit', minute: '2-digit' });
}
