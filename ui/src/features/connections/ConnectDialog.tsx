import { FolderOpen, Plus, X } from 'lucide-react';
import { useEffect, useRef, useState } from 'react';
import * as api from '../../api';
import type { CreateSessionRequest, GatewayProfile, SessionProfile } from '../../api';
import { dialog } from '../../ipc';
import {
  checkConnectForm,
  connectFormOk,
  gatewayChoiceLabel,
  initialConnectForm,
  newForwardRow,
  profileToSave,
  requestOf,
  secretKindOf,
  secretToStore,
  type ConnectForm,
  type ForwardRow,
} from './connectForm';
import { FailureLine, FieldError } from '../../shared/FieldError';
import { errorMessage } from '../../lib/sessions';
import { inputClass, overlayClass, overlayStyle } from '../../shared/dialogStyles';
import { useModal } from '../../shared/modalStack';
import { SegmentedChoice } from './SegmentedChoice';

export interface ConnectDialogProps {
  open: boolean;
  onClose: () => void;
  /** Settles once the session is open; rejects with the reason it did not open. */
  onConnect: (request: CreateSessionRequest, profile?: SessionProfile) => Promise<unknown>;
  onOpenProfiles?: () => void;
  prefill: SessionProfile | null;
  /** A profile or its secret could not be saved (the connection goes on): the text to show. */
  onSaveFailed?: (message: string) => void;
}

const smallInput =
  'min-w-0 flex-1 rounded border border-(--border-default) bg-(--bg-input) px-1.5 py-1 text-xs text-(--text-primary) outline-none focus:border-(--brand-accent)';

function ForwardRows({
  rows,
  errors,
  onChange,
}: {
  rows: ForwardRow[];
  errors: (string | null)[];
  onChange: (rows: ForwardRow[]) => void;
}) {
  const set = (i: number, patch: Partial<ForwardRow>) =>
    onChange(rows.map((r, j) => (j === i ? { ...r, ...patch } : r)));
  return (
    <div className="flex flex-col gap-1.5" data-auto-forwards>
      <div className="flex items-center justify-between">
        <span className="text-xs font-medium text-(--text-secondary)">Auto Port Forward</span>
        <button
          type="button"
          className="flex cursor-pointer items-center gap-0.5 bg-transparent text-xs text-(--brand-accent)"
          onClick={() => onChange([...rows, newForwardRow()])}
        >
          <Plus size={12} /> 추가
        </button>
      </div>
      {rows.length === 0 ? (
        <p className="text-[11px] text-(--text-tertiary)">
          연결 시 자동으로 포워딩할 포트를 추가하세요
        </p>
      ) : (
        <>
          <div className="flex gap-1.5 pr-6 text-[10px] text-(--text-tertiary)">
            <span className="flex-1">로컬 포트</span>
            <span className="flex-1">원격 호스트</span>
            <span className="flex-1">원격 포트</span>
          </div>
          {rows.map((r, i) => (
            <div key={i} className="flex flex-col gap-0.5">
              <div className="flex items-center gap-1.5" data-forward-row={i}>
                <input
                  className={smallInput}
                  placeholder="3000"
                  value={r.localPort}
                  onChange={(e) => set(i, { localPort: e.target.value })}
                />
                <input
                  className={smallInput}
                  placeholder="127.0.0.1"
                  value={r.remoteHost}
                  onChange={(e) => set(i, { remoteHost: e.target.value })}
                />
                <input
                  className={smallInput}
                  placeholder="3000"
                  value={r.remotePort}
                  onChange={(e) => set(i, { remotePort: e.target.value })}
                />
                <button
                  type="button"
                  title="삭제"
                  className="flex h-5 w-5 shrink-0 cursor-pointer items-center justify-center bg-transparent text-(--status-danger)"
                  onClick={() => onChange(rows.filter((_, j) => j !== i))}
                >
                  <X size={12} />
                </button>
              </div>
              <FieldError name={`forward-${i}`} error={errors[i]} />
            </div>
          ))}
        </>
      )}
    </div>
  );
}

/**
 * Stores the secret first, then saves the profile: its `credential_stored` is true only once the
 * keyring holds the secret, so a refused, absent or silent keyring leaves it false (and says why).
 * The profile as saved, and the failures' texts.
 */
async function saveWithSecret(
  profile: SessionProfile,
  form: ConnectForm,
  failText: string,
): Promise<{ saved: SessionProfile; failures: string[] }> {
  const failures: string[] = [];
  const secret = secretToStore(form);
  let stored = false;
  if (secret) {
    try {
      await api.storeProfileCredential(profile.id, secret.kind, secret.secret);
      stored = true;
    } catch (err) {
      const what = secret.kind === 'password' ? '비밀번호' : '패스프레이즈';
      failures.push(`${what} 저장 실패: ${errorMessage(err)}`);
    }
  }
  const saved = { ...profile, credential_stored: stored };
  try {
    await api.saveProfile(saved);
  } catch (err) {
    failures.push(`${failText} ${errorMessage(err)}`);
  }
  return { saved, failures };
}

/** Mounted only while open; a new prefill starts the form afresh. */
export function ConnectDialog(props: ConnectDialogProps) {
  useModal(props.open, props.onClose);
  if (!props.open) return null;
  return <ConnectDialogBody key={props.prefill?.id ?? ''} {...props} />;
}

function ConnectDialogBody({
  onClose,
  onConnect,
  onOpenProfiles,
  prefill,
  onSaveFailed,
}: ConnectDialogProps) {
  const [form, setForm] = useState<ConnectForm>(() => initialConnectForm(prefill));
  const [gateways, setGateways] = useState<GatewayProfile[]>([]);
  const [loadingSecret, setLoadingSecret] = useState(() => !!prefill?.credential_stored);
  const [submitting, setSubmitting] = useState(false);
  // The fields are checked from the first try to connect on, as they change.
  const [tried, setTried] = useState(false);
  const [failure, setFailure] = useState<string | null>(null);
  const secretRef = useRef<HTMLInputElement>(null);
  const formRef = useRef<HTMLFormElement>(null);
  const patch = (p: Partial<ConnectForm>) => setForm((f) => ({ ...f, ...p }));

  useEffect(() => {
    let live = true;
    api.listGateways().then(
      (list) => live && setGateways(list),
      () => {},
    );
    if (prefill?.credential_stored) {
      const kind = secretKindOf(prefill.auth_type);
      api
        .getProfileCredential(prefill.id, kind)
        .then(
          (secret) => {
            if (live && secret)
              setForm((f) =>
                kind === 'password' ? { ...f, password: secret } : { ...f, passphrase: secret },
              );
          },
          () => {},
        )
        .finally(() => live && setLoadingSecret(false));
    }
    return () => {
      live = false;
    };
  }, [prefill]);

  // The secret field takes the focus once it can be typed into.
  useEffect(() => {
    if (prefill && !loadingSecret) secretRef.current?.focus();
  }, [prefill, loadingSecret, form.mode]);

  const withProfile = !!prefill || form.saveAsProfile;
  const errors = checkConnectForm(form, { secretLoading: loadingSecret });
  const shown = tried ? errors : { fields: {}, rows: [] };
  const fieldError = (name: keyof typeof errors.fields) => shown.fields[name];

  // The dialog stays open, with what was typed, until the session is open.
  const submit = async (e: React.FormEvent) => {
    e.preventDefault();
    if (submitting) return;
    setTried(true);
    setFailure(null);
    if (!connectFormOk(errors)) {
      requestAnimationFrame(() =>
        formRef.current?.querySelector<HTMLElement>('[aria-invalid="true"]')?.focus(),
      );
      return;
    }
    setSubmitting(true);
    let profile = profileToSave(form, prefill, new Date(), () => crypto.randomUUID()) ?? undefined;
    if (profile) {
      const { saved, failures } = await saveWithSecret(
        profile,
        form,
        prefill ? '프로필 업데이트 실패:' : '프로필 저장 실패:',
      );
      profile = saved;
      for (const failure of failures) onSaveFailed?.(failure);
    }
    try {
      await onConnect(requestOf(form), profile);
    } catch (err) {
      setFailure(`연결 실패: ${errorMessage(err)}`);
      setSubmitting(false);
      return;
    }
    onClose();
  };

  const chooseKey = async () => {
    const chosen = await dialog
      .open({
        title: 'SSH Key 파일 선택',
        multiple: false,
        filters: [
          { name: 'SSH Key Files', extensions: ['pem', 'pub', 'key', 'ppk'] },
          { name: 'All Files', extensions: ['*'] },
        ],
      })
      .catch(() => null);
    if (typeof chosen === 'string') patch({ keyPath: chosen });
  };

  return (
    <div className={overlayClass} style={overlayStyle}>
      <form
        role="dialog"
        aria-modal="true"
        aria-label="SSH 연결"
        data-dialog="connect"
        ref={formRef}
        noValidate
        className="flex max-h-[90vh] w-96 flex-col gap-3 overflow-y-auto rounded-lg border border-(--border-default) bg-(--bg-surface-elevated) p-6 shadow-lg"
        onSubmit={submit}
      >
        <div className="flex items-center justify-between">
          <h2 className="text-sm font-semibold text-(--text-primary)">
            {prefill?.name ?? 'New SSH Connection'}
          </h2>
          {onOpenProfiles && (
            <button
              type="button"
              className="cursor-pointer rounded border border-(--border-default) bg-transparent px-2 py-0.5 text-xs text-(--text-secondary)"
              onClick={() => {
                onClose();
                onOpenProfiles();
              }}
            >
              Profiles
            </button>
          )}
        </div>
        <input
          className={inputClass}
          placeholder="Host"
          aria-label="Host"
          aria-required="true"
          aria-invalid={!!fieldError('host')}
          autoFocus={!prefill}
          value={form.host}
          onChange={(e) => patch({ host: e.target.value })}
        />
        <FieldError name="host" error={fieldError('host')} />
        <input
          className={inputClass}
          placeholder="Port"
          aria-label="Port"
          inputMode="numeric"
          aria-invalid={!!fieldError('port')}
          value={form.port}
          onChange={(e) => patch({ port: e.target.value })}
        />
        <FieldError name="port" error={fieldError('port')} />
        <input
          className={inputClass}
          placeholder="Username"
          aria-label="Username"
          aria-required="true"
          aria-invalid={!!fieldError('username')}
          value={form.username}
          onChange={(e) => patch({ username: e.target.value })}
        />
        <FieldError name="username" error={fieldError('username')} />
        <SegmentedChoice
          value={form.mode}
          choices={[
            ['password', 'Password'],
            ['key_file', 'Key File'],
          ]}
          onChange={(mode) => patch({ mode })}
        />
        {form.mode === 'password' ? (
          <input
            ref={secretRef}
            type="password"
            className={inputClass}
            placeholder={loadingSecret ? '불러오는 중...' : 'Password'}
            aria-label="Password"
            aria-required="true"
            aria-invalid={!!fieldError('password')}
            disabled={loadingSecret}
            value={form.password}
            onChange={(e) => patch({ password: e.target.value })}
          />
        ) : (
          <>
            <div className="flex gap-1.5">
              <input
                className={inputClass}
                placeholder="Key file path (e.g. ~/.ssh/id_rsa)"
                aria-label="Key file path"
                aria-required="true"
                aria-invalid={!!fieldError('keyPath')}
                value={form.keyPath}
                onChange={(e) => patch({ keyPath: e.target.value })}
              />
              <button
                type="button"
                title="파일 선택"
                className="flex shrink-0 cursor-pointer items-center rounded border border-(--border-default) bg-transparent px-2 text-(--text-secondary)"
                onClick={chooseKey}
              >
                <FolderOpen size={14} />
              </button>
            </div>
            <FieldError name="keyPath" error={fieldError('keyPath')} />
            <p className="-mt-1.5 text-[11px] text-(--text-tertiary)">
              직접 입력하거나 파일 선택 버튼으로 키 파일을 지정하세요
            </p>
            <input
              ref={secretRef}
              type="password"
              className={inputClass}
              placeholder={loadingSecret ? '불러오는 중...' : 'Passphrase (선택사항)'}
              aria-label="Passphrase"
              disabled={loadingSecret}
              value={form.passphrase}
              onChange={(e) => patch({ passphrase: e.target.value })}
            />
          </>
        )}
        {form.mode === 'password' && <FieldError name="password" error={fieldError('password')} />}
        {gateways.length > 0 && (
          <label className="flex flex-col gap-1 text-xs text-(--text-secondary)">
            게이트웨이
            <select
              className={inputClass}
              value={form.gatewayId}
              onChange={(e) => patch({ gatewayId: e.target.value })}
            >
              <option value="">직접 연결</option>
              {gateways.map((g) => (
                <option key={g.id} value={g.id}>
                  {gatewayChoiceLabel(g)}
                </option>
              ))}
            </select>
          </label>
        )}
        {withProfile && (
          <label className="flex cursor-pointer items-center gap-1.5 text-xs text-(--text-secondary)">
            <input
              type="checkbox"
              checked={form.storeSecret}
              onChange={(e) => patch({ storeSecret: e.target.checked })}
            />
            {form.mode === 'password' ? '비밀번호 저장' : '패스프레이즈 저장'}
            <span className="text-[10px] text-(--text-tertiary)">(OS 자격증명 저장소)</span>
          </label>
        )}
        {!prefill && (
          <>
            <label className="flex cursor-pointer items-center gap-1.5 text-xs text-(--text-secondary)">
              <input
                type="checkbox"
                checked={form.saveAsProfile}
                onChange={(e) => patch({ saveAsProfile: e.target.checked })}
              />
              Save as profile
            </label>
            {form.saveAsProfile && (
              <input
                className={inputClass}
                placeholder="Profile name (e.g. Dev Server)"
                aria-label="Profile name"
                aria-required="true"
                aria-invalid={!!fieldError('profileName')}
                value={form.profileName}
                onChange={(e) => patch({ profileName: e.target.value })}
              />
            )}
            <FieldError name="profileName" error={fieldError('profileName')} />
          </>
        )}
        {withProfile && (
          <ForwardRows rows={form.rows} errors={shown.rows} onChange={(rows) => patch({ rows })} />
        )}
        <FailureLine text={failure} />
        <div className="mt-1 flex justify-end gap-2">
          <button
            type="button"
            className="cursor-pointer rounded bg-(--bg-surface-subtle) px-3 py-1.5 text-xs text-(--text-secondary)"
            onClick={onClose}
          >
            Cancel
          </button>
          <button
            type="submit"
            disabled={submitting}
            className="cursor-pointer rounded px-3 py-1.5 text-xs font-medium disabled:cursor-default disabled:opacity-60"
            style={{ background: 'var(--brand-accent)', color: 'var(--action-accent-fg)' }}
          >
            {submitting ? '연결 중...' : 'Connect'}
          </button>
        </div>
      </form>
    </div>
  );
}
