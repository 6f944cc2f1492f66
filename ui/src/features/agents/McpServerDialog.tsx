import { Plus, Trash2, X } from 'lucide-react';
import { useEffect, useRef, useState } from 'react';
import type { McpServerConfig } from '../../api';
import { configFromForm, formFromConfig, formSubmittable, type ServerForm } from './mcpServerForm';
import { Switch } from '../../shared/Switch';
import { overlayClass, overlayStyle } from '../../shared/dialogStyles';
import { FailureLine } from '../../shared/FieldError';
import { errorMessage } from '../../lib/sessions';
import { useModal } from '../../shared/modalStack';

export interface McpServerDialogProps {
  open: boolean;
  onClose: () => void;
  /** Settles once the server is saved; rejects with the reason it was not. */
  onSubmit: (config: McpServerConfig) => Promise<unknown>;
  editConfig: McpServerConfig | null;
}

const input =
  'w-full rounded border border-(--border-default) bg-(--bg-input) px-2 py-1.5 text-(--text-primary) outline-none focus:border-(--brand-accent)';

export function McpServerDialog({ open, onClose, onSubmit, editConfig }: McpServerDialogProps) {
  const [form, setForm] = useState<ServerForm>(() => formFromConfig(editConfig));
  const [wasOpen, setWasOpen] = useState(false);
  const [saving, setSaving] = useState(false);
  const [failure, setFailure] = useState<string | null>(null);
  const nameRef = useRef<HTMLInputElement>(null);

  // Filled anew at every opening; while open only the user's input changes it.
  if (open !== wasOpen) {
    setWasOpen(open);
    if (open) {
      setForm(formFromConfig(editConfig));
      setFailure(null);
    }
  }
  useEffect(() => {
    if (open) nameRef.current?.focus();
  }, [open]);
  useModal(open, onClose);

  if (!open) return null;

  const set = (patch: Partial<ServerForm>) => setForm((f) => ({ ...f, ...patch }));
  const setRow = (i: number, patch: Partial<ServerForm['env'][number]>) =>
    setForm((f) => ({ ...f, env: f.env.map((r, j) => (j === i ? { ...r, ...patch } : r)) }));
  // The dialog stays open, with what was typed, until the server is saved.
  const submit = async () => {
    if (!formSubmittable(form, editConfig) || saving) return;
    setSaving(true);
    setFailure(null);
    try {
      await onSubmit(configFromForm(form, editConfig));
    } catch (err) {
      setFailure(`MCP 서버 저장 실패: ${errorMessage(err)}`);
      return;
    } finally {
      setSaving(false);
    }
    onClose();
  };

  return (
    <div className={overlayClass} style={overlayStyle}>
      <div
        role="dialog"
        aria-modal="true"
        aria-label={editConfig ? 'MCP 서버 편집' : 'MCP 서버 추가'}
        data-mcp-server-dialog
        className="w-[480px] rounded-md border border-(--border-default) bg-(--bg-surface-elevated) text-xs shadow-lg"
      >
        <div className="flex items-center justify-between border-b border-(--border-default) px-4 py-3">
          <h2 className="text-sm font-semibold text-(--text-primary)">
            {editConfig ? 'MCP 서버 편집' : 'MCP 서버 추가'}
          </h2>
          <button
            type="button"
            title="닫기"
            className="cursor-pointer bg-transparent text-(--text-tertiary) hover:text-(--text-primary)"
            onClick={onClose}
          >
            <X size={14} />
          </button>
        </div>
        <div className="flex max-h-[60vh] flex-col gap-3 overflow-y-auto px-4 py-3">
          <label className="block">
            <span className="mb-1 block text-(--text-secondary)">서버 이름</span>
            <input
              ref={nameRef}
              name="name"
              className={input}
              placeholder="예: Gmail MCP, Slack MCP"
              value={form.name}
              onChange={(e) => set({ name: e.target.value })}
            />
          </label>
          <label className="block">
            <span className="mb-1 block text-(--text-secondary)">실행 명령어</span>
            <input
              name="command"
              className={`${input} font-mono`}
              placeholder="예: npx, uv, node"
              value={form.command}
              onChange={(e) => set({ command: e.target.value })}
            />
          </label>
          <label className="block">
            <span className="mb-1 block text-(--text-secondary)">인자 (스페이스 구분)</span>
            <input
              name="args"
              className={`${input} font-mono`}
              placeholder="예: -y @anthropic/mcp-server-gmail"
              value={form.args}
              onChange={(e) => set({ args: e.target.value })}
            />
          </label>
          <div>
            <div className="mb-1 flex items-center justify-between">
              <span className="text-(--text-secondary)">환경변수</span>
              <button
                type="button"
                data-env-add
                className="flex cursor-pointer items-center bg-transparent text-[10px] text-(--brand-accent)"
                onClick={() => set({ env: [...form.env, { key: '', value: '' }] })}
              >
                <Plus size={10} /> 추가
              </button>
            </div>
            {form.env.length === 0 ? (
              <div className="text-(--text-tertiary)">환경변수 없음</div>
            ) : (
              form.env.map((row, i) => (
                <div key={i} data-env-row={i} className="mb-1 flex items-center gap-1">
                  <input
                    name="env-key"
                    className={`${input} flex-1 font-mono`}
                    placeholder="KEY"
                    value={row.key}
                    onChange={(e) => setRow(i, { key: e.target.value })}
                  />
                  <span className="text-(--text-tertiary)">=</span>
                  <input
                    name="env-value"
                    className={`${input} flex-2 font-mono`}
                    placeholder="VALUE"
                    value={row.value}
                    onChange={(e) => setRow(i, { value: e.target.value })}
                  />
                  <button
                    type="button"
                    title="삭제"
                    className="cursor-pointer bg-transparent text-(--status-danger)"
                    onClick={() => set({ env: form.env.filter((_, j) => j !== i) })}
                  >
                    <Trash2 size={12} />
                  </button>
                </div>
              ))
            )}
          </div>
          <div className="flex items-center justify-between">
            <span className="text-(--text-secondary)">앱 시작 시 자동 실행</span>
            <Switch
              checked={form.autoStart}
              label="앱 시작 시 자동 실행"
              onClick={() => set({ autoStart: !form.autoStart })}
            />
          </div>
        </div>
        {failure && (
          <div className="px-4 pb-2">
            <FailureLine text={failure} />
          </div>
        )}
        <div className="flex justify-end gap-2 border-t border-(--border-default) px-4 py-3">
          <button
            type="button"
            className="cursor-pointer rounded bg-(--bg-surface-subtle) px-3 py-1.5 text-(--text-secondary)"
            onClick={onClose}
          >
            취소
          </button>
          <button
            type="button"
            data-mcp-submit
            disabled={!formSubmittable(form, editConfig) || saving}
            className="cursor-pointer rounded px-3 py-1.5 font-medium disabled:cursor-default disabled:opacity-50"
            style={{ background: 'var(--brand-accent)', color: 'var(--action-accent-fg)' }}
            onClick={() => void submit()}
          >
            {editConfig ? '저장' : '추가'}
          </button>
        </div>
      </div>
    </div>
  );
}
