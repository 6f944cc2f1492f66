import { useState } from 'react';
import type { BindPolicyName, SessionInfo } from '../../api';
import { hasErrors, portNumber, type FieldErrors } from './fieldChecks';
import {
  checkForwardForm,
  dialogTargetSession,
  sessionChoiceLabel,
  type ForwardField,
  type SubmitForward,
} from './forwards';
import { FailureLine, FieldError } from '../../shared/FieldError';
import { isLocalSession } from '../../lib/sessions';
import { inputClass, overlayClass, overlayStyle } from '../../shared/dialogStyles';
import { useModal } from '../../shared/modalStack';

export interface PortForwardDialogProps {
  open: boolean;
  onClose: () => void;
  sessions: SessionInfo[];
  activeSessionId: string | null;
  sessionLabels: Record<string, string>;
  onSubmit: SubmitForward;
}

export const BIND_POLICIES: [BindPolicyName, string][] = [
  ['exact', 'Exact (지정 포트만)'],
  ['fallback_next', 'Fallback Next (충돌 시 +1)'],
  ['random', 'Random (OS 할당)'],
];

const label = 'flex flex-col gap-1 text-xs text-(--text-secondary)';

/** Stays mounted while closed, so its values carry over to the next opening. */
export function PortForwardDialog(p: PortForwardDialogProps) {
  const [target, setTarget] = useState('');
  const [localPort, setLocalPort] = useState('8080');
  const [remoteHost, setRemoteHost] = useState('127.0.0.1');
  const [remotePort, setRemotePort] = useState('80');
  const [policy, setPolicy] = useState<BindPolicyName>('fallback_next');
  const [tried, setTried] = useState(false);
  const [submitting, setSubmitting] = useState(false);
  const [failure, setFailure] = useState<string | null>(null);

  // The target is chosen anew on each opening and whenever the sessions or the active one
  // change while open; the other fields keep their values.
  const targetKey = p.open
    ? `${p.activeSessionId}|${p.sessions.map((s) => `${s.id}:${s.kind}`).join(',')}`
    : null;
  const [seenKey, setSeenKey] = useState<string | null>(null);
  if (targetKey !== seenKey) {
    setSeenKey(targetKey);
    if (targetKey !== null) setTarget(dialogTargetSession(p.sessions, p.activeSessionId));
  }

  useModal(p.open, p.onClose);
  if (!p.open) return null;
  const noSessions = p.sessions.length === 0;

  const errors = checkForwardForm({ target, localPort, remoteHost, remotePort });
  const shown: FieldErrors<ForwardField> = tried ? errors : {};

  // The dialog stays open, with what was typed, until the forward has started.
  const submit = async (e: React.FormEvent) => {
    e.preventDefault();
    if (submitting || noSessions) return;
    setTried(true);
    setFailure(null);
    if (hasErrors(errors)) return;
    setSubmitting(true);
    const error = await p.onSubmit(
      target,
      portNumber(localPort),
      remoteHost.trim(),
      portNumber(remotePort),
      policy,
    );
    setSubmitting(false);
    if (error) {
      setFailure(error);
      return;
    }
    setTried(false);
    p.onClose();
  };

  return (
    <div className={overlayClass} style={overlayStyle}>
      <form
        role="dialog"
        aria-modal="true"
        aria-label="Port Forward"
        data-dialog="port-forward"
        noValidate
        className="flex w-96 flex-col gap-3 rounded-lg border border-(--border-default) bg-(--bg-surface-elevated) p-6 shadow-lg"
        onSubmit={submit}
      >
        <h2 className="text-sm font-semibold text-(--text-primary)">Port Forward</h2>
        <label className={label}>
          대상 세션
          <select
            className={inputClass}
            aria-label="대상 세션"
            aria-invalid={!!shown.target}
            value={target}
            onChange={(e) => setTarget(e.target.value)}
          >
            <option value="" disabled>
              세션을 선택하세요
            </option>
            {p.sessions
              .filter((s) => !isLocalSession(s))
              .map((s) => (
                <option key={s.id} value={s.id}>
                  {sessionChoiceLabel(s, p.sessionLabels, p.activeSessionId)}
                </option>
              ))}
          </select>
        </label>
        <FieldError name="target" error={shown.target} />
        <label className={label}>
          Local Port
          <input
            className={inputClass}
            placeholder="8080"
            inputMode="numeric"
            aria-invalid={!!shown.localPort}
            value={localPort}
            onChange={(e) => setLocalPort(e.target.value)}
          />
        </label>
        <FieldError name="localPort" error={shown.localPort} />
        <label className={label}>
          Remote Host
          <input
            className={inputClass}
            placeholder="127.0.0.1"
            aria-invalid={!!shown.remoteHost}
            value={remoteHost}
            onChange={(e) => setRemoteHost(e.target.value)}
          />
        </label>
        <FieldError name="remoteHost" error={shown.remoteHost} />
        <label className={label}>
          Remote Port
          <input
            className={inputClass}
            placeholder="80"
            inputMode="numeric"
            aria-invalid={!!shown.remotePort}
            value={remotePort}
            onChange={(e) => setRemotePort(e.target.value)}
          />
        </label>
        <FieldError name="remotePort" error={shown.remotePort} />
        <label className={label}>
          Policy
          <select
            className={inputClass}
            aria-label="Policy"
            value={policy}
            onChange={(e) => setPolicy(e.target.value as BindPolicyName)}
          >
            {BIND_POLICIES.map(([value, text]) => (
              <option key={value} value={value}>
                {text}
              </option>
            ))}
          </select>
        </label>
        <FailureLine text={failure} />
        <div className="mt-1 flex justify-end gap-2">
          <button
            type="button"
            className="cursor-pointer rounded bg-(--bg-surface-subtle) px-3 py-1.5 text-xs text-(--text-secondary)"
            onClick={p.onClose}
          >
            Cancel
          </button>
          <button
            type="submit"
            disabled={noSessions || submitting}
            className="rounded px-3 py-1.5 text-xs font-medium"
            style={
              noSessions
                ? { background: 'var(--border-strong)', color: 'var(--text-tertiary)' }
                : {
                    background: 'var(--brand-accent)',
                    color: 'var(--action-accent-fg)',
                    cursor: 'pointer',
                  }
            }
          >
            {submitting ? '포워딩 중...' : 'Forward'}
          </button>
        </div>
      </form>
    </div>
  );
}
