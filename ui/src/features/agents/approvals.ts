export interface ApprovalHistoryEntry {
  requestId: string;
  capability: string;
  decision: 'approved' | 'denied';
  timestamp: number;
}

const PARAMS_PREVIEW = 100;
const HISTORY_SHOWN = 10;

/** The arguments of a request as JSON, cut to the length a card shows. */
export function paramsPreview(params: unknown): string {
  const text = JSON.stringify(params === undefined ? null : params, null, 2) ?? 'null';
  return text.slice(0, PARAMS_PREVIEW);
}

export const shownHistory = (history: ApprovalHistoryEntry[]) => history.slice(-HISTORY_SHOWN);

/** Hour and minute in the Korean 12-hour form ("오후 03:07"). */
export function answerTime(timestamp: number): string {
  return new Date(timestamp).toLocaleTimeString('ko-KR', { hour: '2-digit', minute: '2-digit' });
}
