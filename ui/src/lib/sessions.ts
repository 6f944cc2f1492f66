// Session records as the page keeps them, and what their status texts mean.

import type { SessionInfo, SessionStatus } from '../api/types';

export type NotificationType = 'error' | 'warning' | 'info' | 'success';

/** A toast of the page (named apart from the DOM's own Notification). */
export interface PageNotification {
  id: string;
  type: NotificationType;
  message: string;
  timestamp: number;
}

export function isLocalSession(s: Pick<SessionInfo, 'kind'>): boolean {
  return s.kind === 'local';
}

export function sessionTitle(s: Pick<SessionInfo, 'username' | 'host'>): string {
  return `${s.username}@${s.host}`;
}

/**
 * A session whose opening failed ({"Failed": text} in the core's list, "Failed: ..." in a status
 * event): it never ran, so it gets no tab and is no target; its connect's toast said why.
 */
export function isFailedSession(status: SessionStatus): boolean {
  if (typeof status === 'string') return status.startsWith('Failed');
  return status !== null && typeof status === 'object' && 'Failed' in status;
}

/**
 * A session whose link the program is checking after its file work went quiet: still open, only
 * waiting to learn whether the server answers.
 */
export function isCheckingLink(status: SessionStatus): boolean {
  return typeof status === 'string' && status.startsWith('연결 확인 중');
}

/** The notification a "session:status" text raises, if any (first match wins). */
export function statusNotification(
  status: unknown,
): { type: NotificationType; message: string } | null {
  if (typeof status !== 'string') return null;
  if (status.startsWith('Error:')) return { type: 'error', message: status };
  if (status.startsWith('Reconnecting'))
    return { type: 'warning', message: '연결이 끊어졌습니다. 재연결 중...' };
  if (status.startsWith('Exited')) return { type: 'info', message: `세션 ${status}` };
  return null;
}

/** Colour of a session row's status dot. */
export function statusDotColor(status: SessionStatus): string {
  if (status === 'Running') return 'var(--status-success)';
  if (status === 'Connecting' || isCheckingLink(status)) return 'var(--status-info)';
  if (typeof status === 'string' && status.startsWith('Exited'))
    return 'var(--status-warning, #E6B34A)';
  if (status !== null && typeof status === 'object') return 'var(--status-danger)';
  return 'var(--text-tertiary)';
}

export function errorMessage(e: unknown): string {
  return e instanceof Error ? e.message : String(e);
}

/** Number of local shells still running, the ones quitting would kill. */
export function runningLocalCount(sessions: SessionInfo[]): number {
  return sessions.filter((s) => isLocalSession(s) && s.status === 'Running').length;
}

/** First guess of a terminal's size from the content area, before the view has measured itself. */
export function guessTerminalSize(width: number, height: number): { cols: number; rows: number } {
  return {
    cols: Math.max(40, Math.floor(width / 8.4)),
    rows: Math.max(10, Math.floor(height / 17)),
  };
}
