import { describe, expect, it } from 'vitest';
import type { SessionInfo } from '../../api';
import { builtinGroups, eligibleSessions, grantedServices, hiddenTools, isBuiltin } from './mcp';
import { builtinServer as builtin } from '../../test/mcpServers';

describe('built-in service groups', () => {
  it('counts a group as running when one of its handlers runs, and ignores unknown handlers', () => {
    const servers = [
      builtin('gmail'),
      builtin('calendar', 'running'),
      builtin('system', 'running'),
      builtin('fetch', { error: 'boom' }),
      builtin('weather', 'running'),
    ];
    const groups = builtinGroups(servers);
    expect(groups.map((g) => g.key)).toEqual([
      'google-workspace',
      'system-tools',
      'http-fetch',
      'slack',
      'notion',
      'jira',
      'github',
    ]);
    expect(groups.filter((g) => g.hasRunning).map((g) => g.key)).toEqual([
      'google-workspace',
      'system-tools',
    ]);
    expect(groups[0].servers.map((s) => s.config.id)).toEqual([
      'gmail-builtin',
      'calendar-builtin',
    ]);
    expect(groups.flatMap((g) => g.servers).some((s) => s.config.id === 'weather-builtin')).toBe(
      false,
    );
    expect(servers.filter((s) => !isBuiltin(s))).toEqual([]);
  });

  it.each([
    [['https://www.googleapis.com/auth/calendar.readonly'], 'Calendar'],
    [['x/drive.file', 'x/gmail.modify'], 'Gmail · Drive'],
    [[], 'Gmail · Calendar · Drive'],
    [undefined, 'Gmail · Calendar · Drive'],
    [['openid', 'email'], 'Gmail · Calendar · Drive'],
  ])('scopes %j show %s', (scopes, text) => {
    expect(grantedServices(scopes, 'Gmail · Calendar · Drive')).toBe(text);
  });
});

describe('sessions offered for remote access', () => {
  const s = (id: string, status: string, kind?: 'ssh' | 'local'): SessionInfo => ({
    id,
    kind,
    host: 'h',
    port: 22,
    username: 'u',
    status,
  });
  it('only live SSH sessions (absent kind counts as SSH) without remote access', () => {
    const sessions = [
      s('a', 'Running'),
      s('b', 'Running', 'local'),
      s('c', 'Connecting', 'ssh'),
      s('d', 'Running', 'ssh'),
      s('e', 'Running', 'ssh'),
    ];
    const forwarded = [{ sessionId: 'e', host: 'h', username: 'u', remotePort: 9800 }];
    expect(eligibleSessions(sessions, forwarded).map((x) => x.id)).toEqual(['a', 'd']);
  });
});

describe('hidden tools', () => {
  const withTools = (
    s: ReturnType<typeof builtin>,
    names: string[],
  ): ReturnType<typeof builtin> => ({
    ...s,
    tools: names.map((name) => ({ name, inputSchema: {} })),
  });
  it('gives a name to the first running server by id and marks it hidden on the others', () => {
    const servers = [
      withTools(builtin('system', 'running'), ['system_time', 'system_exec']),
      withTools(
        { ...builtin('zeta', 'running'), config: { ...builtin('zeta').config, name: 'Zeta' } },
        ['system_time'],
      ),
      withTools(
        { ...builtin('alpha', 'running'), config: { ...builtin('alpha').config, name: 'Alpha' } },
        ['system_time'],
      ),
      withTools(builtin('stopped'), ['system_exec']),
    ];
    expect(hiddenTools(servers)).toEqual([
      { tool: 'system_time', server: 'system', shownBy: 'Alpha' },
      { tool: 'system_time', server: 'Zeta', shownBy: 'Alpha' },
    ]);
    expect(hiddenTools(servers.slice(0, 1))).toEqual([]);
  });
});
