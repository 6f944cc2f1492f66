import { describe, expect, it } from 'vitest';
import type { SessionProfile } from '../../api/types';
import { PORT_RANGE_TEXT } from './fieldChecks';
import {
  checkConnectForm,
  forwardsSummary,
  initialConnectForm,
  profileSummary,
  profileToSave,
  requestOf,
  rulesOf,
  secretToStore,
  type ConnectForm,
} from './connectForm';

const NOW = new Date(1_700_000_000_999);
const stored: SessionProfile = {
  id: 'p1',
  name: 'Dev',
  host: 'dev.example',
  port: 2222,
  username: 'kim',
  auth_type: 'key_file',
  key_path: '/k/id',
  credential_stored: true,
  auto_forwards: [{ local_port: 3000, remote_host: 'db', remote_port: 5432 }],
  gateway_id: 'gw1',
  last_connected: 1,
};
const form = (p: Partial<ConnectForm> = {}): ConnectForm => ({
  ...initialConnectForm(null),
  host: 'h',
  username: 'u',
  ...p,
});

const row = (localPort: string, remotePort: string) => ({
  localPort,
  remoteHost: '127.0.0.1',
  remotePort,
});

describe('the checks before a connect', () => {
  const ok = { fields: {}, rows: [] };
  it.each<[string, Partial<ConnectForm>, object]>([
    ['a complete form', { password: 'pw' }, ok],
    [
      'ports out of range or not numbers',
      { port: '70000', password: 'pw', rows: [row('0', '80'), row('3000', 'abc')] },
      { fields: { port: PORT_RANGE_TEXT }, rows: [PORT_RANGE_TEXT, PORT_RANGE_TEXT] },
    ],
    [
      'what a port text parsed leniently would have let through',
      { port: '22abc', password: 'pw', rows: [row('1e3', '3000'), row('-1', '80')] },
      { fields: { port: PORT_RANGE_TEXT }, rows: [PORT_RANGE_TEXT, PORT_RANGE_TEXT] },
    ],
    [
      'empty and blank required fields, and a host with a blank inside',
      { host: 'my host', username: ' ', saveAsProfile: true, profileName: '  ' },
      {
        fields: {
          host: '호스트 이름에 공백이 들어갈 수 없습니다',
          username: '사용자 이름을 입력하세요',
          password: '비밀번호를 입력하세요',
          profileName: '프로필 이름을 입력하세요',
        },
        rows: [],
      },
    ],
    [
      'a key file without its path; half a forward row; an empty row is fine',
      { mode: 'key_file', rows: [row('3000', ''), row('', '')] },
      {
        fields: { keyPath: '키 파일 경로를 입력하세요' },
        rows: ['로컬 포트와 원격 포트를 모두 입력하세요', null],
      },
    ],
  ])('%s', (_, p, expected) => {
    expect(checkConnectForm(form(p))).toEqual({ rows: [], ...expected });
  });

  it('a password still being read from the store is not missing', () => {
    expect(checkConnectForm(form({}), { secretLoading: true }).fields).toEqual({});
  });
});

describe('connect form', () => {
  it('a prefilled profile fills the form; its secrets stay empty until read', () => {
    expect(initialConnectForm(stored)).toEqual({
      host: 'dev.example',
      port: '2222',
      username: 'kim',
      mode: 'key_file',
      password: '',
      keyPath: '/k/id',
      passphrase: '',
      saveAsProfile: false,
      storeSecret: true,
      profileName: '',
      rows: [{ localPort: '3000', remoteHost: 'db', remotePort: '5432' }],
      gatewayId: 'gw1',
    });
  });

  it.each<[string, Partial<ConnectForm>, object]>([
    [
      'password, direct',
      { password: 'pw' },
      { host: 'h', port: 22, username: 'u', auth: { type: 'password', password: 'pw' } },
    ],
    [
      'key file without passphrase, through a gateway',
      { mode: 'key_file', keyPath: '/k', gatewayId: 'g' },
      {
        host: 'h',
        port: 22,
        username: 'u',
        auth: { type: 'key_file', path: '/k' },
        gateway_id: 'g',
      },
    ],
    [
      'key file with passphrase',
      { mode: 'key_file', keyPath: '/k', passphrase: 'pp' },
      {
        host: 'h',
        port: 22,
        username: 'u',
        auth: { type: 'key_file', path: '/k', passphrase: 'pp' },
      },
    ],
    [
      "an empty port is SSH's own, blanks around the host and port are dropped",
      { host: ' h ', port: ' ', password: 'pw' },
      { host: 'h', port: 22, username: 'u', auth: { type: 'password', password: 'pw' } },
    ],
  ])('request: %s', (_, p, expected) => {
    expect(JSON.parse(JSON.stringify(requestOf(form(p))))).toEqual(expected);
  });

  it('rules: rows with both ports, an empty remote host meaning loopback', () => {
    expect(
      rulesOf([
        { localPort: '3000', remoteHost: '', remotePort: '5173' },
        { localPort: '4000', remoteHost: 'x', remotePort: '' },
        { localPort: '', remoteHost: 'x', remotePort: '1' },
        { localPort: '8080', remoteHost: 'web', remotePort: '80' },
      ]),
    ).toEqual([
      { local_port: 3000, remote_host: '127.0.0.1', remote_port: 5173 },
      { local_port: 8080, remote_host: 'web', remote_port: 80 },
    ]);
  });

  it('a prefilled profile keeps its stored address and auth; only rules, gateway, secret flag and time follow the form', () => {
    const f = {
      ...initialConnectForm(stored),
      host: 'typed.example',
      username: 'other',
      mode: 'password' as const,
      storeSecret: false,
      gatewayId: '',
      rows: [],
    };
    const saved = profileToSave(f, stored, NOW, () => 'unused')!;
    expect(saved).toEqual({
      id: 'p1',
      name: 'Dev',
      host: 'dev.example',
      port: 2222,
      username: 'kim',
      auth_type: 'key_file',
      key_path: '/k/id',
      credential_stored: false,
      auto_forwards: [],
      last_connected: 1_700_000_000,
    });
    expect('gateway_id' in saved).toBe(false);
    // The connection itself goes where the form says.
    expect(requestOf(f).host).toBe('typed.example');
  });

  it.each<[string, Partial<ConnectForm>, SessionProfile | null]>([
    ['not asked to save', { saveAsProfile: false, profileName: 'x' }, null],
    ['a name of only spaces', { saveAsProfile: true, profileName: '   ' }, null],
    [
      'password profile, direct',
      { saveAsProfile: true, profileName: ' Dev Server ', port: '2200', storeSecret: true },
      {
        id: 'new-id',
        name: 'Dev Server',
        host: 'h',
        port: 2200,
        username: 'u',
        auth_type: 'password',
        credential_stored: true,
        auto_forwards: [],
        last_connected: 1_700_000_000,
      },
    ],
    [
      'key profile through a gateway',
      { saveAsProfile: true, profileName: 'K', mode: 'key_file', keyPath: '/k', gatewayId: 'g' },
      {
        id: 'new-id',
        name: 'K',
        host: 'h',
        port: 22,
        username: 'u',
        auth_type: 'key_file',
        key_path: '/k',
        credential_stored: false,
        auto_forwards: [],
        gateway_id: 'g',
        last_connected: 1_700_000_000,
      },
    ],
  ])('new profile: %s', (_, p, expected) => {
    expect(profileToSave(form(p), null, NOW, () => 'new-id')).toEqual(expected);
  });

  it.each<[string, Partial<ConnectForm>, object | null]>([
    ['flag off', { storeSecret: false, password: 'pw' }, null],
    ['password', { storeSecret: true, password: 'pw' }, { kind: 'password', secret: 'pw' }],
    ['empty password stores nothing', { storeSecret: true, password: '' }, null],
    [
      'key file stores the passphrase, not the password',
      { storeSecret: true, mode: 'key_file', password: 'pw', passphrase: 'pp' },
      { kind: 'passphrase', secret: 'pp' },
    ],
  ])('secret to store: %s', (_, p, expected) => {
    expect(secretToStore(form(p))).toEqual(expected);
  });

  it('profile rows read as address, key marker and forwards', () => {
    expect(profileSummary(stored)).toBe('kim@dev.example:2222 (Key)');
    expect(
      forwardsSummary({
        ...stored,
        auto_forwards: [
          ...stored.auto_forwards,
          { local_port: 1, remote_host: 'a', remote_port: 2 },
        ],
      }),
    ).toBe('Forwards: 3000→5432, 1→2');
    expect(forwardsSummary({ ...stored, auto_forwards: [] })).toBeNull();
  });
});
