import { useCallback, useEffect, useState } from 'react';
import * as api from '../../api';
import type { GatewayProfile } from '../../api';
import {
  GATEWAY_FORM_DEFAULTS,
  canSaveGateway,
  gatewayPortError,
  gatewayAddress,
  gatewayFormOf,
  gatewayRecord,
  gatewaySecret,
  withConnectionType,
  type GatewayForm,
} from './gatewayForm';
import { inputClass } from '../../shared/dialogStyles';
import { FailureLine, FieldError } from '../../shared/FieldError';
import { errorMessage } from '../../lib/sessions';

function Switch<T extends string>({
  value,
  choices,
  onChange,
}: {
  value: T;
  choices: [T, string][];
  onChange: (v: T) => void;
}) {
  return (
    <div className="flex overflow-hidden rounded border border-(--border-default)">
      {choices.map(([v, label]) => (
        <button
          key={v}
          type="button"
          aria-pressed={value === v}
          className="flex-1 cursor-pointer px-2 py-1 text-xs"
          style={
            value === v
              ? { background: 'var(--brand-accent)', color: 'var(--text-inverse)' }
              : { background: 'transparent', color: 'var(--text-secondary)' }
          }
          onClick={() => onChange(v)}
        >
          {label}
        </button>
      ))}
    </div>
  );
}

/**
 * The body of the settings page's gateway section (the page gives the section its element id):
 * the saved gateways and the form to add or edit one.
 */
export function GatewaySettings() {
  const [gateways, setGateways] = useState<GatewayProfile[]>([]);
  const [editing, setEditing] = useState<string | null>(null);
  const [form, setForm] = useState<GatewayForm>(GATEWAY_FORM_DEFAULTS);
  const [failure, setFailure] = useState<string | null>(null);
  const patch = (p: Partial<GatewayForm>) => setForm((f) => ({ ...f, ...p }));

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

  const portProblem = gatewayPortError(form);
  const savable = canSaveGateway(form) && !portProblem;

  return (
    <div className="flex flex-col gap-3" data-settings-section="gateway">
      <h2 className="text-base font-semibold text-(--text-primary)">게이트웨이</h2>
      <p className="text-xs text-(--text-tertiary)">
        SSH 연결 시 경유할 게이트웨이 서버를 등록합니다. TCP Proxy (tunnex 등) 또는 SSH ProxyJump
        (bastion host) 모드를 지원합니다.
      </p>
      {editing === null ? (
        <>
          {gateways.map((g) => (
            <div
              key={g.id}
              data-gateway-row={g.id}
              className="flex items-center gap-3 rounded border border-(--border-default) bg-(--bg-surface-subtle) px-3 py-2"
            >
              <div className="min-w-0 flex-1">
                <div className="truncate text-sm text-(--text-primary)">{g.name}</div>
                <div className="flex items-center gap-2 text-xs text-(--text-tertiary)">
                  <span className="truncate">{gatewayAddress(g)}</span>
                  {g.connection_type === 'tcp_proxy' ? (
                    <span className="rounded bg-(--brand-accent-subtle) px-1.5 text-[10px] text-(--brand-accent)">
                      TCP Proxy
                    </span>
                  ) : (
                    <span className="rounded bg-(--bg-warning-subtle) px-1.5 text-[10px] text-(--text-warning)">
                      ProxyJump
                    </span>
                  )}
                </div>
              </div>
              <button
                type="button"
                className="cursor-pointer bg-transparent text-xs text-(--text-secondary)"
                onClick={() => void edit(g)}
              >
                편집
              </button>
              <button
                type="button"
                className="cursor-pointer bg-transparent text-xs text-(--text-danger)"
                onClick={() => void remove(g)}
              >
                삭제
              </button>
            </div>
          ))}
          <button
            type="button"
            className="self-start cursor-pointer rounded px-3 py-1.5 text-xs"
            style={{ background: 'var(--brand-accent)', color: 'var(--text-inverse)' }}
            onClick={() => {
              setEditing('new');
              setForm(GATEWAY_FORM_DEFAULTS);
            }}
          >
            + 게이트웨이 추가
          </button>
        </>
      ) : (
        <div
          className="mx-auto flex w-full max-w-sm flex-col gap-2 rounded border border-(--border-default) bg-(--bg-surface) p-4"
          data-gateway-form
        >
          <h3 className="text-sm font-semibold text-(--text-primary)">
            {editing === 'new' ? '게이트웨이 추가' : '게이트웨이 편집'}
          </h3>
          <input
            className={inputClass}
            placeholder="이름 (예: 회사 게이트웨이)"
            value={form.name}
            onChange={(e) => patch({ name: e.target.value })}
          />
          <span className="text-xs text-(--text-secondary)">연결 유형</span>
          <Switch
            value={form.connectionType}
            choices={[
              ['tcp_proxy', 'TCP Proxy'],
              ['proxy_jump', 'SSH ProxyJump'],
            ]}
            onChange={(t) => setForm((f) => withConnectionType(f, t))}
          />
          <div className="flex gap-2">
            <input
              className={inputClass}
              placeholder="호스트 (필수)"
              value={form.host}
              onChange={(e) => patch({ host: e.target.value })}
            />
            <input
              className={`${inputClass} w-20! shrink-0`}
              placeholder="포트"
              aria-label="포트"
              inputMode="numeric"
              aria-invalid={!!portProblem}
              value={form.port}
              onChange={(e) => patch({ port: e.target.value })}
            />
          </div>
          <FieldError name="port" error={portProblem} />
          <input
            className={inputClass}
            placeholder="사용자명 (선택)"
            value={form.username}
            onChange={(e) => patch({ username: e.target.value })}
          />
          <span className="text-xs text-(--text-secondary)">인증 방식</span>
          <Switch
            value={form.authType}
            choices={[
              ['password', '비밀번호'],
              ['key_file', 'SSH 키'],
            ]}
            onChange={(authType) => patch({ authType })}
          />
          {form.authType === 'password' ? (
            <input
              type="password"
              className={inputClass}
              placeholder="비밀번호"
              value={form.password}
              onChange={(e) => patch({ password: e.target.value })}
            />
          ) : (
            <>
              <input
                className={inputClass}
                placeholder="SSH 키 파일 경로 (예: ~/.ssh/id_rsa)"
                value={form.keyPath}
                onChange={(e) => patch({ keyPath: e.target.value })}
              />
              <input
                type="password"
                className={inputClass}
                placeholder="패스프레이즈 (선택)"
                value={form.passphrase}
                onChange={(e) => patch({ passphrase: e.target.value })}
              />
            </>
          )}
          <div className="mt-1 flex justify-end gap-2">
            <button
              type="button"
              disabled={!savable}
              className="rounded px-3 py-1.5 text-xs"
              style={
                savable
                  ? {
                      background: 'var(--brand-accent)',
                      color: 'var(--text-inverse)',
                      cursor: 'pointer',
                    }
                  : {
                      background: 'var(--bg-surface-subtle)',
                      color: 'var(--text-tertiary)',
                      cursor: 'not-allowed',
                    }
              }
              onClick={() => void save()}
            >
              저장
            </button>
            <button
              type="button"
              className="cursor-pointer rounded border border-(--border-default) bg-transparent px-3 py-1.5 text-xs text-(--text-secondary)"
              onClick={closeForm}
            >
              취소
            </button>
          </div>
          <FailureLine text={failure} />
        </div>
      )}
    </div>
  );
}
