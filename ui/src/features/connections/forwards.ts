// Forwards and detected ports as the page keeps them, and how the port panel and the forward
// dialog read them.

import type { ForwardCreatedEvent, PortDetectedEvent } from '../../api/events';
import type { BindPolicyName, SessionInfo, SessionProfile } from '../../api/types';
import { errorMessage, isLocalSession } from '../../lib/sessions';

/** The toast of a forward that could not start. */
export const forwardFailure = (err: unknown) => `포트 포워딩 실패: ${errorMessage(err)}`;

/** Asks the core for a forward of a remote port through the session. */
export type SubmitForward = (
  sessionId: string,
  localPort: number,
  remoteHost: string,
  remotePort: number,
  policy: BindPolicyName,
) => void;

export interface ForwardItem {
  id: string;
  sessionId: string;
  localPort: number;
  remoteHost: string;
  remotePort: number;
  status: 'active' | 'error';
  suggestedUrl: string;
  error?: string;
}

export interface DetectedPort {
  sessionId: string;
  host: string;
  port: number;
  scheme: string;
  label: string | null;
  dismissed: boolean;
}

/** Forwards by id; a Map keeps the order in which each id was first created. */
export type ForwardTable = ReadonlyMap<string, ForwardItem>;

export function forwardCreated(table: ForwardTable, e: ForwardCreatedEvent): ForwardTable {
  const next = new Map(table);
  next.set(e.forward_id, {
    id: e.forward_id,
    sessionId: e.session_id,
    localPort: e.local_port,
    remoteHost: e.remote_host,
    remotePort: e.remote_port,
    status: 'active',
    suggestedUrl: e.suggested_url,
  });
  return next;
}

export function forwardFailed(table: ForwardTable, id: string, error: string): ForwardTable {
  const item = table.get(id);
  if (!item) return table;
  const next = new Map(table);
  next.set(id, { ...item, status: 'error', error });
  return next;
}

export function forwardRemoved(table: ForwardTable, id: string): ForwardTable {
  if (!table.has(id)) return table;
  const next = new Map(table);
  next.delete(id);
  return next;
}

export const activeForwards = (forwards: ForwardItem[]) =>
  forwards.filter((f) => f.status === 'active');

/** Each (session, port) is kept once, dismissed or not. */
export function portDetected(list: DetectedPort[], e: PortDetectedEvent): DetectedPort[] {
  if (list.some((p) => p.sessionId === e.session_id && p.port === e.port)) return list;
  return [
    ...list,
    {
      sessionId: e.session_id,
      host: e.host,
      port: e.port,
      scheme: e.scheme,
      label: e.label,
      dismissed: false,
    },
  ];
}

export const portDismissed = (list: DetectedPort[], port: number, sessionId: string) =>
  list.map((p) => (p.port === port && p.sessionId === sessionId ? { ...p, dismissed: true } : p));

/** Active forwards grouped by session, groups in the order of their first forward. */
export function groupForwards(forwards: ForwardItem[]): [string, ForwardItem[]][] {
  const groups = new Map<string, ForwardItem[]>();
  for (const f of activeForwards(forwards)) {
    const g = groups.get(f.sessionId);
    if (g) g.push(f);
    else groups.set(f.sessionId, [f]);
  }
  return [...groups];
}

export function forwardGroupLabel(
  sessionId: string,
  sessions: SessionInfo[],
  customLabels: Record<string, string>,
): string {
  if (customLabels[sessionId]) return customLabels[sessionId];
  const s = sessions.find((x) => x.id === sessionId);
  return s ? `${s.username}@${s.host}` : sessionId.slice(0, 8);
}

/** The session a forward dialog opens on: the active one when it can carry a forward. */
export function dialogTargetSession(sessions: SessionInfo[], activeId: string | null): string {
  const active = sessions.find((s) => s.id === activeId);
  if (active && !isLocalSession(active)) return active.id;
  return sessions.find((s) => !isLocalSession(s))?.id ?? '';
}

export function sessionChoiceLabel(
  s: SessionInfo,
  customLabels: Record<string, string>,
  activeId: string | null,
): string {
  const address = `${s.username}@${s.host}:${s.port}`;
  const base = customLabels[s.id] ? `${customLabels[s.id]} (${address})` : address;
  return s.id === activeId ? `${base} (활성)` : base;
}

/**
 * The profile a session's forwards are saved into: the first with the session's host, user and
 * port gets them as its rules; without one a new password profile is made for the session.
 */
export function profileWithForwards(
  session: SessionInfo,
  forwards: ForwardItem[],
  profiles: SessionProfile[],
  now: Date,
  newId: () => string,
): SessionProfile {
  const rules = forwards.map((f) => ({
    local_port: f.localPort,
    remote_host: f.remoteHost,
    remote_port: f.remotePort,
  }));
  const match = profiles.find(
    (p) => p.host === session.host && p.username === session.username && p.port === session.port,
  );
  if (match) return { ...match, auto_forwards: rules };
  return {
    id: newId(),
    name: `${session.username}@${session.host}`,
    host: session.host,
    port: session.port,
    username: session.username,
    auth_type: 'password',
    auto_forwards: rules,
    last_connected: Math.floor(now.getTime() / 1000),
  };
}
