// The connect dialog's form: its values for an opening, and what a submit turns them into
// (the session request, the forward rules and the profile to save).

import type {
  AuthMethod,
  AutoForwardRule,
  CreateSessionRequest,
  CredentialKind,
  GatewayProfile,
  ProfileAuthType,
  SessionProfile,
} from '../../api/types';
import {
  collectErrors,
  hostError,
  portError,
  portNumber,
  requiredError,
  type FieldErrors,
} from './fieldChecks';

export interface ForwardRow {
  localPort: string;
  remoteHost: string;
  remotePort: string;
}

export interface ConnectForm {
  host: string;
  port: string;
  username: string;
  mode: ProfileAuthType;
  password: string;
  keyPath: string;
  passphrase: string;
  saveAsProfile: boolean;
  storeSecret: boolean;
  profileName: string;
  rows: ForwardRow[];
  gatewayId: string;
}

export const newForwardRow = (): ForwardRow => ({
  localPort: '',
  remoteHost: '127.0.0.1',
  remotePort: '',
});

/** The form as an opening starts it, from the prefilled profile when there is one. */
export function initialConnectForm(prefill: SessionProfile | null): ConnectForm {
  if (!prefill)
    return {
      host: '',
      port: '22',
      username: '',
      mode: 'password',
      password: '',
      keyPath: '',
      passphrase: '',
      saveAsProfile: false,
      storeSecret: false,
      profileName: '',
      rows: [],
      gatewayId: '',
    };
  return {
    host: prefill.host,
    port: String(prefill.port),
    username: prefill.username,
    mode: prefill.auth_type === 'key_file' ? 'key_file' : 'password',
    password: '',
    keyPath: prefill.key_path ?? '',
    passphrase: '',
    saveAsProfile: false,
    storeSecret: prefill.credential_stored ?? false,
    profileName: '',
    rows: (prefill.auto_forwards ?? []).map((r) => ({
      localPort: String(r.local_port),
      remoteHost: r.remote_host,
      remotePort: String(r.remote_port),
    })),
    gatewayId: prefill.gateway_id ?? '',
  };
}

/** The stored secret a profile's authentication uses. */
export const secretKindOf = (authType: ProfileAuthType): CredentialKind =>
  authType === 'key_file' ? 'passphrase' : 'password';

export function authOf(form: ConnectForm): AuthMethod {
  if (form.mode === 'password') return { type: 'password', password: form.password };
  const auth: AuthMethod = { type: 'key_file', path: form.keyPath };
  if (form.passphrase !== '') auth.passphrase = form.passphrase;
  return auth;
}

/**
 * The rows with both ports filled, in order (checked by forwardRowError first); an empty remote
 * host means this machine's loopback.
 */
export function rulesOf(rows: ForwardRow[]): AutoForwardRule[] {
  return rows
    .filter((r) => r.localPort.trim() !== '' && r.remotePort.trim() !== '')
    .map((r) => ({
      local_port: portNumber(r.localPort),
      remote_host: r.remoteHost.trim() || '127.0.0.1',
      remote_port: portNumber(r.remotePort),
    }));
}

/** The port a connection uses: the one typed, or SSH's own when the field is left empty. */
const portOf = (form: ConnectForm) => (form.port.trim() === '' ? 22 : portNumber(form.port));

export type ConnectField = 'host' | 'port' | 'username' | 'password' | 'keyPath' | 'profileName';

export interface ConnectFormErrors {
  fields: FieldErrors<ConnectField>;
  /** One per forward row: what is wrong with it, or null. */
  rows: (string | null)[];
}

/** What keeps the form from being sent; nothing in either part means it may go. */
export function checkConnectForm(
  form: ConnectForm,
  { secretLoading = false } = {},
): ConnectFormErrors {
  const fields = collectErrors<ConnectField>({
    host: hostError(form.host),
    port: form.port.trim() === '' ? null : portError(form.port),
    username: requiredError(form.username, '사용자 이름'),
    password:
      form.mode === 'password' && !secretLoading && form.password === ''
        ? '비밀번호를 입력하세요'
        : null,
    keyPath: form.mode === 'key_file' ? requiredError(form.keyPath, '키 파일 경로') : null,
    profileName: !form.saveAsProfile ? null : requiredError(form.profileName, '프로필 이름'),
  });
  return { fields, rows: form.rows.map(forwardRowError) };
}

/** A forward row: both ports or neither (a row left empty is dropped), each a real port. */
export function forwardRowError(row: ForwardRow): string | null {
  const local = row.localPort.trim();
  const remote = row.remotePort.trim();
  if (local === '' && remote === '') return null;
  if (local === '' || remote === '') return '로컬 포트와 원격 포트를 모두 입력하세요';
  return portError(local) ?? portError(remote);
}

export const connectFormOk = (errors: ConnectFormErrors) =>
  Object.keys(errors.fields).length === 0 && errors.rows.every((r) => r === null);

/** The session request, without the terminal size the root adds. */
export function requestOf(form: ConnectForm): CreateSessionRequest {
  const request: CreateSessionRequest = {
    host: form.host.trim(),
    port: portOf(form),
    username: form.username,
    auth: authOf(form),
  };
  if (form.gatewayId) request.gateway_id = form.gatewayId;
  return request;
}

const nowSeconds = (now: Date) => Math.floor(now.getTime() / 1000);

function withGateway(profile: SessionProfile, gatewayId: string): SessionProfile {
  const out = { ...profile };
  if (gatewayId) out.gateway_id = gatewayId;
  else delete out.gateway_id;
  return out;
}

/**
 * The profile a submit saves, or null when none is saved. A prefilled profile keeps its stored
 * host, user, port, authentication and name; only its rules, gateway, store-secret flag and
 * connection time follow the form.
 */
export function profileToSave(
  form: ConnectForm,
  prefill: SessionProfile | null,
  now: Date,
  newId: () => string,
): SessionProfile | null {
  const rules = rulesOf(form.rows);
  if (prefill)
    return withGateway(
      {
        ...prefill,
        auto_forwards: rules,
        credential_stored: form.storeSecret,
        last_connected: nowSeconds(now),
      },
      form.gatewayId,
    );
  const name = form.profileName.trim();
  if (!form.saveAsProfile || !name) return null;
  const profile: SessionProfile = {
    id: newId(),
    name,
    host: form.host.trim(),
    port: portOf(form),
    username: form.username,
    auth_type: form.mode,
    credential_stored: form.storeSecret,
    auto_forwards: rules,
    last_connected: nowSeconds(now),
  };
  if (form.mode === 'key_file') profile.key_path = form.keyPath;
  return withGateway(profile, form.gatewayId);
}

/** The secret to store with a saved profile, or null when nothing is stored. */
export function secretToStore(form: ConnectForm): { kind: CredentialKind; secret: string } | null {
  if (!form.storeSecret) return null;
  const secret = form.mode === 'password' ? form.password : form.passphrase;
  return secret ? { kind: secretKindOf(form.mode), secret } : null;
}

/** A gateway as the connect dialog offers it. */
export const gatewayChoiceLabel = (g: Pick<GatewayProfile, 'name' | 'connection_type'>) =>
  `${g.name} (${g.connection_type === 'tcp_proxy' ? 'TCP Proxy' : 'ProxyJump'})`;

/** The second line of a saved profile's row. */
export function profileSummary(p: SessionProfile): string {
  return `${p.username}@${p.host}:${p.port}${p.auth_type === 'key_file' ? ' (Key)' : ''}`;
}

export function forwardsSummary(p: SessionProfile): string | null {
  const rules = p.auto_forwards ?? [];
  if (rules.length === 0) return null;
  return `Forwards: ${rules.map((r) => `${r.local_port}→${r.remote_port}`).join(', ')}`;
}
