import { describe, expect, it } from 'vitest';
import type { SessionInfo, SessionProfile } from '../../api/types';
import {
  activeForwards,
  dialogTargetSession,
  forwardCreated,
  forwardFailed,
  forwardGroupLabel,
  forwardRemoved,
  groupForwards,
  portDetected,
  portDismissed,
  profileWithForwards,
  sessionChoiceLabel,
  type ForwardTable,
} from './forwards';

const created = (id: string, session: string, local: number, remote = local) => ({
  forward_id: id,
  session_id: session,
  local_port: local,
  remote_host: '127.0.0.1',
  remote_port: remote,
  suggested_url: `http://127.0.0.1:${local}`,
});
const session = (id: string, kind: 'ssh' | 'local' = 'ssh', p: Partial<SessionInfo> = {}) => ({
  id,
  kind,
  host: `${id}.host`,
  port: 22,
  username: 'u',
  status: 'Running',
  ...p,
});

describe('forward table', () => {
  it('created items keep the order of first creation; a repeated id replaces in place', () => {
    let t: ForwardTable = new Map();
    t = forwardCreated(t, created('f1', 's1', 5174, 5173));
    t = forwardCreated(t, created('f2', 's2', 8080));
    t = forwardCreated(t, { ...created('f1', 's1', 5175, 5173) });
    expect([...t.values()].map((f) => [f.id, f.localPort])).toEqual([
      ['f1', 5175],
      ['f2', 8080],
    ]);
    expect(t.get('f2')).toEqual({
      id: 'f2',
      sessionId: 's2',
      localPort: 8080,
      remoteHost: '127.0.0.1',
      remotePort: 8080,
      status: 'active',
      suggestedUrl: 'http://127.0.0.1:8080',
    });
  });

  it('an error marks a known forward and leaves the counts; unknown ids change nothing', () => {
    let t: ForwardTable = forwardCreated(new Map(), created('f1', 's1', 3000));
    expect(forwardFailed(t, 'nope', 'x')).toBe(t);
    t = forwardFailed(t, 'f1', 'bind failed');
    expect(t.get('f1')).toMatchObject({ status: 'error', error: 'bind failed' });
    expect(activeForwards([...t.values()])).toEqual([]);
    expect(forwardRemoved(t, 'nope')).toBe(t);
    expect(forwardRemoved(t, 'f1').size).toBe(0);
  });

  it('groups active forwards by session in order of their first forward', () => {
    let t: ForwardTable = new Map();
    for (const [id, s, port] of [
      ['a', 's2', 1],
      ['b', 's1', 2],
      ['c', 's2', 3],
      ['d', 's1', 4],
    ] as const)
      t = forwardCreated(t, created(id, s, port));
    t = forwardFailed(t, 'd', 'gone');
    expect(groupForwards([...t.values()]).map(([s, fs]) => [s, fs.map((f) => f.id)])).toEqual([
      ['s2', ['a', 'c']],
      ['s1', ['b']],
    ]);
  });

  it.each([
    ['custom label first', { s1: 'Build box' }, 'Build box'],
    ['else user@host of a listed session', {}, 'u@s1.host'],
  ])('group label: %s', (_, labels, expected) => {
    expect(forwardGroupLabel('s1', [session('s1')], labels)).toBe(expected);
  });

  it('a group whose session left the list is named by its id’s first 8 characters', () => {
    expect(forwardGroupLabel('0123456789abcdef', [], {})).toBe('01234567');
  });
});

describe('detected ports', () => {
  const ev = (session: string, port: number, label: string | null = null) => ({
    session_id: session,
    host: 'localhost',
    port,
    scheme: 'http',
    label,
  });

  it('one item per session and port, dismissed or not; other sessions keep theirs', () => {
    let list = portDetected([], ev('s1', 3000, 'Next.js'));
    list = portDetected(list, ev('s1', 3000));
    list = portDetected(list, ev('s2', 3000));
    expect(list.map((p) => [p.sessionId, p.port, p.label])).toEqual([
      ['s1', 3000, 'Next.js'],
      ['s2', 3000, null],
    ]);
    list = portDismissed(list, 3000, 's1');
    expect(list.map((p) => p.dismissed)).toEqual([true, false]);
    expect(portDetected(list, ev('s1', 3000))).toBe(list);
  });
});

describe('forward dialog', () => {
  it.each<[string, SessionInfo[], string | null, string]>([
    ['the active SSH session', [session('a'), session('b')], 'b', 'b'],
    [
      'a local active session falls to the first SSH one',
      [session('l', 'local'), session('a')],
      'l',
      'a',
    ],
    ['an active id not in the list', [session('a')], 'gone', 'a'],
    ['only local sessions: none', [session('l', 'local')], 'l', ''],
    ['no session at all', [], null, ''],
  ])('target session: %s', (_, sessions, active, expected) => {
    expect(dialogTargetSession(sessions, active)).toBe(expected);
  });

  it('session choices name the address, the custom label and the active one', () => {
    const s = session('s1', 'ssh', { host: 'h', port: 2222 });
    expect(sessionChoiceLabel(s, {}, null)).toBe('u@h:2222');
    expect(sessionChoiceLabel(s, { s1: 'Dev' }, 's1')).toBe('Dev (u@h:2222) (활성)');
  });
});

describe('saving forwards into a profile', () => {
  const forwards = [
    {
      id: 'f',
      sessionId: 's1',
      localPort: 3001,
      remoteHost: 'db',
      remotePort: 3000,
      status: 'active' as const,
      suggestedUrl: '',
    },
  ];
  const s = session('s1', 'ssh', { host: 'h', port: 22, username: 'kim' });
  const base: SessionProfile = {
    id: 'p',
    name: 'P',
    host: 'h',
    port: 22,
    username: 'kim',
    auth_type: 'key_file',
    key_path: '/k',
    auto_forwards: [{ local_port: 1, remote_host: 'x', remote_port: 2 }],
  };

  it('replaces the rules of the first profile with the same host, user and port', () => {
    const other = { ...base, id: 'o', port: 2222 };
    const saved = profileWithForwards(
      s,
      forwards,
      [other, base, { ...base, id: 'later' }],
      new Date(0),
      () => 'n',
    );
    expect(saved).toEqual({
      ...base,
      auto_forwards: [{ local_port: 3001, remote_host: 'db', remote_port: 3000 }],
    });
  });

  it('without one, makes a new password profile named after the session', () => {
    expect(
      profileWithForwards(s, forwards, [{ ...base, username: 'lee' }], new Date(5_999), () => 'n'),
    ).toEqual({
      id: 'n',
      name: 'kim@h',
      host: 'h',
      port: 22,
      username: 'kim',
      auth_type: 'password',
      auto_forwards: [{ local_port: 3001, remote_host: 'db', remote_port: 3000 }],
      last_connected: 5,
    });
  });
});
