// The gateway section's form and the record a save writes from it.

import type {
  CredentialKind,
  GatewayConnectionType,
  GatewayProfile,
  ProfileAuthType,
} from '../../api/types';
import { PORT_RANGE_TEXT } from './fieldChecks';

export interface GatewayForm {
  name: string;
  host: string;
  port: string;
  username: string;
  connectionType: GatewayConnectionType;
  authType: ProfileAuthType;
  password: string;
  keyPath: string;
  passphrase: string;
}

export const GATEWAY_FORM_DEFAULTS: GatewayForm = {
  name: '',
  host: '',
  port: '8022',
  username: '',
  connectionType: 'tcp_proxy',
  authType: 'password',
  password: '',
  keyPath: '',
  passphrase: '',
};

export const defaultGatewayPort = (type: GatewayConnectionType) =>
  type === 'tcp_proxy' ? 8022 : 22;

/** Choosing a connection type also puts its default port in, over whatever was typed. */
export const withConnectionType = (
  form: GatewayForm,
  type: GatewayConnectionType,
): GatewayForm => ({
  ...form,
  connectionType: type,
  port: String(defaultGatewayPort(type)),
});

export const canSaveGateway = (form: GatewayForm) => form.host.trim() !== '';

/**
 * A port past the last one is refused in the form (the core would refuse the record); a text
 * that gives no number takes the type's default (gatewayRecord).
 */
export function gatewayPortError(form: GatewayForm): string | null {
  const parsed = Number.parseInt(form.port.trim(), 10);
  return !Number.isNaN(parsed) && parsed > 65535 ? PORT_RANGE_TEXT : null;
}

/** The secret a save stores with the gateway, or null when the form holds none. */
export function gatewaySecret(form: GatewayForm): { kind: CredentialKind; secret: string } | null {
  if (form.authType === 'password')
    return form.password ? { kind: 'password', secret: form.password } : null;
  return form.passphrase ? { kind: 'passphrase', secret: form.passphrase } : null;
}

/**
 * The record saved from the form (its port checked by gatewayPortError): an empty name falls
 * back to the host, a port that gives no number (or 0) to the type's default; optional members
 * are left out when empty.
 */
export function gatewayRecord(
  form: GatewayForm,
  id: string,
  createdAt: number | null | undefined,
): GatewayProfile {
  const host = form.host.trim();
  const parsed = Number.parseInt(form.port.trim(), 10);
  const record: GatewayProfile = {
    id,
    name: form.name.trim() || host,
    host,
    port: Number.isNaN(parsed) || parsed === 0 ? defaultGatewayPort(form.connectionType) : parsed,
    auth_type: form.authType,
    connection_type: form.connectionType,
    credential_stored: gatewaySecret(form) !== null,
  };
  const username = form.username.trim();
  if (username) record.username = username;
  const keyPath = form.keyPath.trim();
  if (form.authType === 'key_file' && keyPath) record.key_path = keyPath;
  if (createdAt != null) record.created_at = createdAt;
  return record;
}

/** The form for editing a gateway, with the secret read from the store (empty when none). */
export const gatewayFormOf = (g: GatewayProfile, secret: string): GatewayForm => ({
  name: g.name,
  host: g.host,
  port: String(g.port),
  username: g.username ?? '',
  connectionType: g.connection_type,
  authType: g.auth_type,
  password: g.auth_type === 'password' ? secret : '',
  keyPath: g.key_path ?? '',
  passphrase: g.auth_type === 'password' ? '' : secret,
});

/** "user@host:port", the user part only when one is set. */
export const gatewayAddress = (g: GatewayProfile) =>
  `${g.username ? `${g.username}@` : ''}${g.host}:${g.port}`;
