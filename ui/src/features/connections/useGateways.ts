// The saved gateways and the one being added or edited: loading, editing, removing and saving
// (the secret first, into the keyring).
import { useCallback, useEffect, useState } from 'react';
import * as api from '../../api';
import type { GatewayProfile } from '../../api';
import {
  GATEWAY_FORM_DEFAULTS,
  canSaveGateway,
  gatewayPortError,
  gatewayFormOf,
  gatewayRecord,
  gatewaySecret,
  type GatewayForm,
} from './gatewayForm';
import { errorMessage } from '../../lib/sessions';

export function useGateways() {
  const [gateways, setGateways] = useState<GatewayProfile[]>([]);
  const [editing, setEditing] = useState<string | null>(null);
  const [form, setForm] = useState<GatewayForm>(GATEWAY_FORM_DEFAULTS);
  const [failure, setFailure] = useState<string | null>(null);

  const load = useCallback(
    () =>
      api.listGateways().then(
        (list) => setGateways(list),
        () => {},
      ),
    [],
  );
  useEffect(() => {
    void load();
  }, [load]);

  const closeForm = () => {
    setEditing(null);
    setForm(GATEWAY_FORM_DEFAULTS);
    setFailure(null);
  };

  const edit = async (g: GatewayProfile) => {
    setEditing(g.id);
    let secret = '';
    if (g.credential_stored) {
      secret =
        (await api
          .getGatewayCredential(g.id, g.auth_type === 'password' ? 'password' : 'passphrase')
          .catch(() => null)) ?? '';
    }
    setForm(gatewayFormOf(g, secret));
  };

  const remove = async (g: GatewayProfile) => {
    setFailure(null);
    try {
      await api.deleteGateway(g.id);
    } catch (err) {
      setFailure(`게이트웨이 삭제 실패: ${errorMessage(err)}`);
      return;
    }
    await load();
    if (editing === g.id) closeForm();
  };

  const save = async () => {
    if (!canSaveGateway(form) || gatewayPortError(form)) return;
    const isNew = editing === 'new';
    const id = isNew ? crypto.randomUUID() : (editing as string);
    const createdAt = isNew
      ? Math.floor(Date.now() / 1000)
      : gateways.find((g) => g.id === id)?.created_at;
    setFailure(null);
    // The secret first: the record says it is stored only once the keyring holds it.
    const secret = gatewaySecret(form);
    let secretFailure: string | null = null;
    if (secret) {
      try {
        await api.storeGatewayCredential(id, secret.kind, secret.secret);
      } catch (err) {
        const what = secret.kind === 'password' ? '비밀번호' : '패스프레이즈';
        secretFailure = `${what} 저장 실패: ${errorMessage(err)}`;
      }
    }
    try {
      await api.saveGateway({
        ...gatewayRecord(form, id, createdAt),
        credential_stored: secret !== null && secretFailure === null,
      });
    } catch (err) {
      setFailure(`게이트웨이 저장 실패: ${errorMessage(err)}`);
      return; // the form stays open with its content
    }
    if (secretFailure) {
      // The gateway is saved and its form stays open on it (a retry saves it again, not
      // a copy); its secret is not, and the form says so.
      setEditing(id);
      await load();
      setFailure(secretFailure);
      return;
    }
    await load();
    closeForm();
  };

  const startNew = () => {
    setEditing('new');
    setForm(GATEWAY_FORM_DEFAULTS);
  };

  return { gateways, editing, form, setForm, failure, startNew, edit, remove, save, closeForm };
}
