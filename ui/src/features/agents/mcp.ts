import type { McpServerStatus, McpServerView, SessionInfo } from '../../api';

export interface BuiltinServiceGroup {
  key: string;
  label: string;
  handlerIds: string[];
  subtext?: string;
  oauth?: 'google';
  autoStart?: boolean;
  tokenService?: boolean;
}

/** The service rows of the built-in servers, in display order. */
export const BUILTIN_SERVICE_GROUPS: readonly BuiltinServiceGroup[] = [
  {
    key: 'google-workspace',
    label: 'Google Workspace',
    handlerIds: ['gmail', 'calendar', 'drive'],
    subtext: 'Gmail · Calendar · Drive',
    oauth: 'google',
  },
  { key: 'system-tools', label: 'System Tools', handlerIds: ['system'], autoStart: true },
  { key: 'http-fetch', label: 'HTTP Fetch', handlerIds: ['fetch'], autoStart: true },
  { key: 'slack', label: 'Slack', handlerIds: ['slack'], tokenService: true },
  { key: 'notion', label: 'Notion', handlerIds: ['notion'], tokenService: true },
  { key: 'jira', label: 'Jira', handlerIds: ['jira'], tokenService: true },
  { key: 'github', label: 'GitHub', handlerIds: ['github'], tokenService: true },
];

export interface GroupState extends BuiltinServiceGroup {
  servers: McpServerView[];
  hasRunning: boolean;
}

export const isBuiltin = (s: McpServerView) => s.config.transport.type === 'builtin';

const handlerIdOf = (s: McpServerView) =>
  s.config.transport.type === 'builtin' ? s.config.transport.handler_id : undefined;

/** Each service row with the built-in servers whose handler id it lists. */
export function builtinGroups(servers: McpServerView[]): GroupState[] {
  const builtin = servers.filter(isBuiltin);
  return BUILTIN_SERVICE_GROUPS.map((g) => {
    const mine = builtin.filter((s) => {
      const h = handlerIdOf(s);
      return !!h && g.handlerIds.includes(h);
    });
    return { ...g, servers: mine, hasRunning: mine.some((s) => s.status === 'running') };
  });
}

export type StatusTone = 'running' | 'error' | 'idle';

export function statusTone(status: McpServerStatus): StatusTone {
  if (status === 'running') return 'running';
  if (typeof status === 'object' && status !== null && 'error' in status) return 'error';
  return 'idle';
}

export interface ForwardedSession {
  sessionId: string;
  host: string;
  username: string;
  remotePort: number;
}

/** Live SSH sessions that do not have remote access yet. */
export function eligibleSessions(
  sessions: SessionInfo[],
  forwarded: ForwardedSession[],
): SessionInfo[] {
  const taken = new Set(forwarded.map((f) => f.sessionId));
  return sessions.filter(
    (s) => s.status === 'Running' && (s.kind ?? 'ssh') !== 'local' && !taken.has(s.id),
  );
}

/** The Google services a connection's scopes grant, or the row's default text. */
export function grantedServices(scopes: string[] | undefined, fallback: string): string {
  const names: string[] = [];
  const list = scopes ?? [];
  if (list.some((s) => s.includes('gmail'))) names.push('Gmail');
  if (list.some((s) => s.includes('calendar'))) names.push('Calendar');
  if (list.some((s) => s.includes('drive'))) names.push('Drive');
  return names.length ? names.join(' · ') : fallback;
}

/** A tool name a running server offers that a call never reaches: an earlier server has it. */
export interface HiddenTool {
  tool: string;
  /** The server whose tool is hidden. */
  server: string;
  /** The server a call of the name reaches. */
  shownBy: string;
}

/**
 * The names that calls route elsewhere: among running servers in id order (the order the
 * program routes by), a name belongs to the first that offers it.
 */
export function hiddenTools(servers: McpServerView[]): HiddenTool[] {
  const owner = new Map<string, string>();
  const hidden: HiddenTool[] = [];
  const running = servers
    .filter((s) => s.status === 'running')
    .sort((a, b) => (a.config.id < b.config.id ? -1 : a.config.id > b.config.id ? 1 : 0));
  for (const s of running)
    for (const t of s.tools) {
      const first = owner.get(t.name);
      if (first === undefined) owner.set(t.name, s.config.name);
      else hidden.push({ tool: t.name, server: s.config.name, shownBy: first });
    }
  return hidden;
}
