import { describe, expect, it } from 'vitest';
import type { GatewayProfile } from '../../api/types';
import {
  GATEWAY_FORM_DEFAULTS,
  gatewayAddress,
  gatewayFormOf,
  gatewayRecord,
  gatewaySecret,
  withConnectionType,
  type GatewayForm,
} from './gatewayForm';

const form = (p: Partial<GatewayForm>): GatewayForm => ({ ...GATEWAY_FORM_DEFAULTS, ...p });

describe('gateway form', () => {
  it('choosing a type overwrites a typed port with its default', () => {
    const typed = form({ port: '2200' });
    expect(withConnectionType(typed, 'proxy_jump').port).toBe('22');
    expect(withConnectionType(form({ port: '2200' }), 'tcp_proxy').port).toBe('8022');
  });

  it.each<[string, Partial<GatewayForm>, Partial<GatewayProfile>]>([
    [
      'an empty name falls back to the trimmed host',
      { host: '  gw.example  ' },
      { name: 'gw.example', host: 'gw.example' },
    ],
    [
      'a port of 0 gives the type default',
      { port: '0', connectionType: 'proxy_jump' },
      { port: 22 },
    ],
    ['a port that is no number gives the type default', { port: 'abc' }, { port: 8022 }],
    ['a typed port is kept', { port: '2222' }, { port: 2222 }],
    [
      'the trimmed name and user',
      { name: ' Office ', username: ' ops ' },
      { name: 'Office', username: 'ops' },
    ],
  ])('record: %s', (_, p, expected) => {
    expect(gatewayRecord(form({ host: 'h', ...p }), 'id', 1)).toMatchObject(expected);
  });

  it('optional members are left out when empty, and the secret flag follows the typed secret', () => {
    const rec = gatewayRecord(form({ host: 'h', authType: 'key_file', keyPath: '  ' }), 'id', null);
    expect(rec).toEqual({
      id: 'id',
      name: 'h',
      host: 'h',
      port: 8022,
      auth_type: 'key_file',
      connection_type: 'tcp_proxy',
      credential_stored: false,
    });
    const keyed = gatewayRecord(
      form({
        host: 'h',
        authType: 'key_file',
        keyPath: ' /k ',
        passphrase: 'pp',
        password: 'stale',
      }),
      'id',
      7,
    );
    expect(keyed).toMatchObject({ key_path: '/k', credential_stored: true, created_at: 7 });
    // The key path only counts in key mode.
    expect('key_path' in gatewayRecord(form({ host: 'h', keyPath: '/k' }), 'id', 1)).toBe(false);
  });

  it.each<[string, Partial<GatewayForm>, object | null]>([
    ['empty password', { password: '' }, null],
    ['password', { password: 'pw', passphrase: 'pp' }, { kind: 'password', secret: 'pw' }],
    [
      'key mode takes the passphrase',
      { authType: 'key_file', password: 'pw', passphrase: 'pp' },
      { kind: 'passphrase', secret: 'pp' },
    ],
    ['key mode without passphrase', { authType: 'key_file', password: 'pw' }, null],
  ])('secret: %s', (_, p, expected) => {
    expect(gatewaySecret(form(p))).toEqual(expected);
  });

  it('editing fills the form with the stored secret in the field of its auth type', () => {
    const g: GatewayProfile = {
      id: 'g',
      name: 'G',
      host: 'h',
      port: 22,
      auth_type: 'key_file',
      connection_type: 'proxy_jump',
      credential_stored: true,
    };
    expect(gatewayFormOf(g, 'pp')).toEqual({
      name: 'G',
      host: 'h',
      port: '22',
      username: '',
      connectionType: 'proxy_jump',
      authType: 'key_file',
      password: '',
      keyPath: '',
      passphrase: 'pp',
    });
    expect(gatewayAddress(g)).toBe('h:22');
    expect(gatewayAddress({ ...g, username: 'ops' })).toBe('ops@h:22');
  });
});
