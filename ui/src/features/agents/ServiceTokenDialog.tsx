import { ExternalLink, Loader2 } from 'lucide-react';
import { useEffect, useState } from 'react';
import * as api from '../../api';
import type { ServiceId, ServiceTokenCheck, ServiceTokenFields, ServiceTokenInfo } from '../../api';
import { shell } from '../../ipc';
import { formComplete, SERVICE_TOKEN_FORMS } from './serviceTokens';
import { overlayClass, overlayStyle } from '../../shared/dialogStyles';
import { FailureLine } from '../../shared/FieldError';
import { errorMessage } from '../../lib/sessions';
import { useModal } from '../../shared/modalStack';

export interface ServiceTokenDialogProps {
  open: boolean;
  serviceId: ServiceId;
  onClose: () => void;
  /** After a save or a delete has succeeded. */
  onChanged: () => void;
}

export function ServiceTokenDialog({
  open,
  serviceId,
  onClose,
  onChanged,
}: ServiceTokenDialogProps) {
  const form = SERVICE_TOKEN_FORMS[serviceId];
  const [values, setValues] = useState<Record<string, string>>({});
  const [info, setInfo] = useState<ServiceTokenInfo | null>(null);
  const [verifying, setVerifying] = useState(false);
  const [check, setCheck] = useState<ServiceTokenCheck | null>(null);
  const [saving, setSaving] = useState(false);
  const [failure, setFailure] = useState<string | null>(null);

  // Each opening, and each other service while open, starts with empty fields.
  const openedFor = open ? serviceId : null;
  const [shownFor, setShownFor] = useState<ServiceId | null>(null);
  if (openedFor !== shownFor) {
    setShownFor(openedFor);
    if (openedFor) {
      setValues({});
      setCheck(null);
      setFailure(null);
    }
  }

  useEffect(() => {
    if (!open) return;
    let live = true;
    api
      .loadServiceToken(serviceId)
      .then((reply) => live && setInfo(reply))
      .catch(() => live && setInfo(null));
    return () => {
      live = false;
    };
  }, [open, serviceId]);

  useModal(open && !!form, onClose);
  if (!open || !form) return null;

  const fields = values as ServiceTokenFields;
  const save = async () => {
    setVerifying(true);
    setCheck(null);
    setFailure(null);
    let checked: ServiceTokenCheck | null = null;
    try {
      checked = await api.verifyServiceToken(serviceId, fields);
    } catch {
      /* no verification line; the token is saved all the same */
    }
    setVerifying(false);
    setSaving(true);
    try {
      await api.saveServiceToken(serviceId, fields);
    } catch (err) {
      // Only the failure shows: the verification line would say the token was saved.
      setFailure(`토큰 저장 실패: ${errorMessage(err)}`);
      setSaving(false);
      return;
    }
    setCheck(checked);
    try {
      setInfo(await api.loadServiceToken(serviceId));
    } catch {
      /* the saved token's summary stays as it was */
    }
    onChanged();
    setSaving(false);
  };

  const remove = async () => {
    setFailure(null);
    try {
      await api.deleteServiceToken(serviceId);
    } catch (err) {
      setFailure(`토큰 삭제 실패: ${errorMessage(err)}`);
      return;
    }
    setInfo(null);
    setValues({});
    setCheck(null);
    onChanged();
  };

  const busy = verifying || saving;
  const canSave = formComplete(form, values) && !busy;

  return (
    <div className={overlayClass} style={overlayStyle}>
      <div
        role="dialog"
        aria-modal="true"
        aria-label={`${form.label} 토큰 설정`}
        data-token-dialog={serviceId}
        className="w-[420px] rounded-md border border-(--border-default) bg-(--bg-surface-elevated) p-5 text-xs shadow-lg"
      >
        <div className="mb-4 flex items-center justify-between">
          <h2 className="text-sm font-semibold text-(--text-primary)">{form.label} 토큰 설정</h2>
          <button
            type="button"
            className="cursor-pointer bg-transparent text-(--text-secondary) hover:text-(--text-primary)"
            onClick={onClose}
          >
            닫기
          </button>
        </div>
        {info?.exists && (
          <div
            data-current-token
            className="mb-3 rounded border border-(--border-default) bg-(--bg-surface) p-2 text-(--text-secondary)"
          >
            <div className="flex items-center justify-between">
              <span className="font-mono">현재 토큰: {info.token_masked}</span>
              <button
                type="button"
                className="cursor-pointer bg-transparent text-[10px] text-(--status-danger)"
                onClick={() => void remove()}
              >
                삭제
              </button>
            </div>
            {info.url && <div>URL: {info.url}</div>}
            {info.email && <div>이메일: {info.email}</div>}
          </div>
        )}
        {form.fields.map((f) => (
          <label key={f.key} className="mb-3 block">
            <span className="mb-1 block text-(--text-secondary)">{f.label}</span>
            <input
              type={f.type ?? 'text'}
              name={f.key}
              placeholder={f.placeholder}
              value={values[f.key] ?? ''}
              onChange={(e) => {
                const v = e.target.value;
                setValues((old) => ({ ...old, [f.key]: v }));
              }}
              className="w-full rounded border border-(--border-default) bg-(--bg-input) px-2 py-1.5 text-(--text-primary) outline-none focus:border-(--brand-accent)"
            />
          </label>
        ))}
        {check &&
          (check.valid ? (
            <div
              data-token-check="valid"
              className="mb-3 rounded px-2 py-1.5 text-(--status-success)"
              style={{ background: 'rgba(0,196,180,0.1)' }}
            >
              ✓ 토큰 검증 성공
            </div>
          ) : (
            <div
              data-token-check="invalid"
              className="mb-3 rounded px-2 py-1.5 text-(--status-warning)"
              style={{ background: 'rgba(230,179,74,0.1)' }}
            >
              ⚠ 토큰 검증 실패 — 저장은 완료됨{check.error ? `: ${check.error.slice(0, 100)}` : ''}
            </div>
          ))}
        {failure && (
          <div className="mb-3">
            <FailureLine text={failure} />
          </div>
        )}
        <button
          type="button"
          className="mb-4 flex cursor-pointer items-center gap-1 bg-transparent text-[11px] text-(--brand-accent) hover:underline"
          onClick={() =>
            shell.open(form.helpUrl).catch((err) => console.error('링크 열기 실패:', err))
          }
        >
          <ExternalLink size={10} />
          {form.helpLabel}
        </button>
        <div className="flex justify-end gap-2">
          <button
            type="button"
            className="cursor-pointer rounded bg-(--bg-surface-subtle) px-3 py-1.5 text-(--text-secondary)"
            onClick={onClose}
          >
            취소
          </button>
          <button
            type="button"
            data-token-save
            disabled={!canSave}
            className="flex cursor-pointer items-center gap-1 rounded px-3 py-1.5 font-medium disabled:cursor-default disabled:opacity-50"
            style={{ background: 'var(--brand-accent)', color: 'var(--text-inverse)' }}
            onClick={() => void save()}
          >
            {verifying ? (
              <>
                <Loader2 size={12} className="animate-spin" />
                검증 중...
              </>
            ) : saving ? (
              '저장 중...'
            ) : (
              '저장'
            )}
          </button>
        </div>
      </div>
    </div>
  );
}
