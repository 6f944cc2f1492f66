import {
  canSaveGateway,
  gatewayPortError,
  withConnectionType,
  type GatewayForm,
} from './gatewayForm';
import { inputClass } from '../../shared/dialogStyles';
import { FailureLine, FieldError } from '../../shared/FieldError';
import { SegmentedChoice } from './SegmentedChoice';

type TextKey = 'name' | 'host' | 'username' | 'password' | 'keyPath' | 'passphrase';

/** The form that adds a gateway (`isNew`) or edits one. */
export function GatewayEditor({
  isNew,
  form,
  setForm,
  failure,
  onSave,
  onCancel,
}: {
  isNew: boolean;
  form: GatewayForm;
  setForm: (update: (f: GatewayForm) => GatewayForm) => void;
  failure: string | null;
  onSave: () => void;
  onCancel: () => void;
}) {
  const patch = (p: Partial<GatewayForm>) => setForm((f) => ({ ...f, ...p }));
  // A text field of the form, typed into as it is.
  const text = (key: TextKey, placeholder: string, type?: 'password') => (
    <input
      type={type}
      className={inputClass}
      placeholder={placeholder}
      value={form[key]}
      onChange={(e) => patch({ [key]: e.target.value })}
    />
  );
  const portProblem = gatewayPortError(form);
  const savable = canSaveGateway(form) && !portProblem;
  return (
    <div
      className="mx-auto flex w-full max-w-sm flex-col gap-2 rounded border border-(--border-default) bg-(--bg-surface) p-4"
      data-gateway-form
    >
      <h3 className="text-sm font-semibold text-(--text-primary)">
        {isNew ? '게이트웨이 추가' : '게이트웨이 편집'}
      </h3>
      {text('name', '이름 (예: 회사 게이트웨이)')}
      <span className="text-xs text-(--text-secondary)">연결 유형</span>
      <SegmentedChoice
        value={form.connectionType}
        choices={[
          ['tcp_proxy', 'TCP Proxy'],
          ['proxy_jump', 'SSH ProxyJump'],
        ]}
        onChange={(t) => setForm((f) => withConnectionType(f, t))}
      />
      <div className="flex gap-2">
        {text('host', '호스트 (필수)')}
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
      {text('username', '사용자명 (선택)')}
      <span className="text-xs text-(--text-secondary)">인증 방식</span>
      <SegmentedChoice
        value={form.authType}
        choices={[
          ['password', '비밀번호'],
          ['key_file', 'SSH 키'],
        ]}
        onChange={(authType) => patch({ authType })}
      />
      {form.authType === 'password' ? (
        text('password', '비밀번호', 'password')
      ) : (
        <>
          {text('keyPath', 'SSH 키 파일 경로 (예: ~/.ssh/id_rsa)')}
          {text('passphrase', '패스프레이즈 (선택)', 'password')}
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
          onClick={onSave}
        >
          저장
        </button>
        <button
          type="button"
          className="cursor-pointer rounded border border-(--border-default) bg-transparent px-3 py-1.5 text-xs text-(--text-secondary)"
          onClick={onCancel}
        >
          취소
        </button>
      </div>
      <FailureLine text={failure} />
    </div>
  );
}
