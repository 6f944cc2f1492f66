// Forwards and detected ports as the page keeps them, and how the port panel and the forward
// dialog read them.

import type { ForwardCreatedEvent, PortDetectedEvent } from '../../api/events';
import type { BindPolicyName, SessionInfo, SessionProfile } from '../../api/types';
import { errorMessage, isLocalSession } from '../../lib/sessions';
import { collectErrors, hostError, portError, type FieldErrors } from './fieldChecks';

/** The toast of a forward that could not start. */
export const forwardFailure = (err: unknown) => `포트 포워딩 실패: ${errorMessage(err)}`;

/**
 * Asks the core for a forward of a remote port through the session; resolves once it has
 * started (null) or with the text of why it did not.
 */
export type SubmitForward = (
  sessionId: string,
  localPort: number,
  remoteHost: string,
  remotePort: number,
  policy: BindPolicyName,
) => Promise<string | null>;

/** How long a caller waits to hear whether a forward started. */
export const FORWARD_START_WAIT_MS = 15_000;
// Outcomes that came before anyone asked (the event can beat the command's reply).
const KEPT_OUTCOMES = 64;

/**
 * What became of the forwards asked for: started (null) or the reason it did not. A caller
 * that waits hears of it once; an outcome that comes first is kept for a while.
 */
export class ForwardOutcomes {
  private readonly kept = new Map<string, string | null>();
  private readonly waiting = new Map<string, (error: string | null | undefined) => void>();

  /** Records the outcome; true when a caller was waiting for it. */
  settle(id: string, error: string | null): boolean {
    const waiter = this.waiting.get(id);
    if (waiter) {
      this.waiting.delete(id);
      waiter(error);
      return true;
    }
    this.kept.set(id, error);
    if (this.kept.size > KEPT_OUTCOMES) this.kept.delete(this.kept.keys().next().value!);
    return false;
  }

  /** The outcome, or undefined when none came within `ms`. */
  outcome(id: string, ms: number): Promise<string | null | undefined> {
    if (this.kept.has(id)) {
      const error = this.kept.get(id)!;
      this.kept.delete(id);
      return Promise.resolve(error);
    }
    return new Promise((resolve) => {
      const timer = setTimeout(() => {
        this.waiting.delete(id);
        resolve(undefined);
      }, ms);
      this.waiting.set(id, (error) => {
        clearTimeout(timer);
        resolve(error);
      });
    });
  }
}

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

export type ForwardField = 'target' | 'localPort' | 'remoteHost' | 'remotePort';

/** What keeps a forward from being asked for; the remote port must name a real port too. */
export function checkForwardForm(f: Record<ForwardField, string>): FieldErrors<ForwardField> {
  return collectErrors<ForwardField>({
    target: f.target ? null : '대상 세션을 선택하세요',
    localPort: portError(f.localPort),
    remoteHost: hostError(f.remoteHost),
    remotePort: portError(f.remotePort),
  });
}
