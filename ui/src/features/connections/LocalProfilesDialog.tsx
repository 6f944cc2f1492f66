import { Pencil, Plus, Trash2 } from 'lucide-react';
import { useState } from 'react';
import * as api from '../../api';
import type { LocalProfile } from '../../api';
import {
  canSaveDraft,
  draftToSave,
  localProfileSummary,
  newLocalDraft,
  withPath,
} from './localProfiles';
import { inputClass, overlayClass, overlayStyle } from '../../shared/dialogStyles';
import { FailureLine } from '../../shared/FieldError';
import { errorMessage } from '../../lib/sessions';
import { useModal } from '../../shared/modalStack';
import { useStoredProfiles } from './useStoredProfiles';

export interface LocalProfilesDialogProps {
  open: boolean;
  onClose: () => void;
  onChanged: () => void;
}

// A list that cannot be read shows as empty.
const ignoreListFailure = () => {};

/** Mounted only while open: each opening reloads the list and starts without a draft. */
export function LocalProfilesDialog(props: LocalProfilesDialogProps) {
  useModal(props.open, props.onClose);
  return props.open ? <LocalProfilesDialogBody {...props} /> : null;
}

function LocalProfilesDialogBody({ onClose, onChanged }: LocalProfilesDialogProps) {
  const { profiles, failure, setFailure, load, remove } = useStoredProfiles(
    api.listLocalProfiles,
    api.deleteLocalProfile,
    onChanged,
    ignoreListFailure,
  );
  const [draft, setDraft] = useState<LocalProfile | null>(null);
  const [isNew, setIsNew] = useState(false);

  const closeDraft = () => {
    setDraft(null);
    setIsNew(false);
  };

  const save = async () => {
    if (!draft || !canSaveDraft(draft)) return;
    setFailure(null);
    try {
      await api.saveLocalProfile(draftToSave(draft, () => crypto.randomUUID()));
    } catch (err) {
      setFailure(`프로필 저장 실패: ${errorMessage(err)}`);
      return;
    }
    await load();
    onChanged();
    closeDraft();
  };

  return (
    <div className={overlayClass} style={overlayStyle}>
      <div
        role="dialog"
        aria-modal="true"
        aria-label="로컬 프로필 관리"
        data-dialog="local-profiles"
        className="flex max-h-[80vh] w-[440px] flex-col gap-3 rounded-lg border border-(--border-default) bg-(--bg-surface-elevated) p-5 shadow-lg"
      >
        <div className="flex items-center justify-between">
          <h2 className="text-sm font-semibold text-(--text-primary)">로컬 프로필 관리</h2>
          <button
            type="button"
            className="flex cursor-pointer items-center gap-0.5 rounded px-2 py-1 text-xs"
            style={{ background: 'var(--brand-accent)', color: 'var(--action-accent-fg)' }}
            onClick={() => {
              setIsNew(true);
              setDraft(newLocalDraft());
            }}
          >
            <Plus size={12} /> 새 프로필
          </button>
        </div>
        <FailureLine text={failure} />
        {draft && (
          <div
            className="flex flex-col gap-2 rounded border border-(--border-default) p-3"
            data-local-draft
          >
            <h3 className="text-xs font-semibold text-(--text-secondary)">
              {isNew ? '새 프로필' : '프로필 편집'}
            </h3>
            <input
              className={inputClass}
              placeholder="프로필 이름"
              aria-label="프로필 이름"
              autoFocus
              value={draft.name}
              onChange={(e) => setDraft({ ...draft, name: e.target.value })}
            />
            <input
              className={inputClass}
              placeholder="셸 경로 (비워두면 기본 셸)"
              aria-label="셸 경로"
              value={draft.shell_path ?? ''}
              onChange={(e) => setDraft(withPath(draft, 'shell_path', e.target.value))}
            />
            <input
              className={inputClass}
              placeholder="시작 디렉토리 (비워두면 홈)"
              aria-label="시작 디렉토리"
              value={draft.working_directory ?? ''}
              onChange={(e) => setDraft(withPath(draft, 'working_directory', e.target.value))}
            />
            <div className="flex justify-end gap-2">
              <button
                type="button"
                disabled={!canSaveDraft(draft)}
                className="cursor-pointer rounded px-3 py-1 text-xs disabled:cursor-not-allowed disabled:opacity-40"
                style={{ background: 'var(--brand-accent)', color: 'var(--action-accent-fg)' }}
                onClick={() => void save()}
              >
                저장
              </button>
              <button
                type="button"
                className="cursor-pointer rounded border border-(--border-default) bg-transparent px-3 py-1 text-xs text-(--text-secondary)"
                onClick={closeDraft}
              >
                취소
              </button>
            </div>
          </div>
        )}
        <div className="min-h-0 flex-1 overflow-y-auto">
          {profiles.length === 0 ? (
            <p className="py-4 text-center text-xs text-(--text-tertiary)">
              저장된 로컬 프로필이 없습니다
            </p>
          ) : (
            <div className="flex flex-col gap-1.5">
              {profiles.map((p) => (
                <div
                  key={p.id}
                  data-local-profile-row={p.id}
                  className="flex items-center gap-2 rounded border border-(--border-soft) bg-(--bg-surface-subtle) px-3 py-2"
                >
                  <div className="min-w-0 flex-1">
                    <div className="truncate text-xs text-(--text-primary)">{p.name}</div>
                    <div className="truncate text-[11px] text-(--text-tertiary)">
                      {localProfileSummary(p)}
                    </div>
                  </div>
                  <button
                    type="button"
                    title="편집"
                    className="flex h-6 w-6 cursor-pointer items-center justify-center bg-transparent text-(--text-secondary)"
                    onClick={() => {
                      setDraft({ ...p });
                      setIsNew(false);
                    }}
                  >
                    <Pencil size={12} />
                  </button>
                  <button
                    type="button"
                    title="삭제"
                    className="flex h-6 w-6 cursor-pointer items-center justify-center bg-transparent text-(--status-danger)"
                    onClick={() => void remove(p)}
                  >
                    <Trash2 size={12} />
                  </button>
                </div>
              ))}
            </div>
          )}
        </div>
        <button
          type="button"
          className="w-full cursor-pointer rounded border border-(--border-default) bg-transparent py-1.5 text-xs text-(--text-secondary)"
          onClick={onClose}
        >
          닫기
        </button>
      </div>
    </div>
  );
}
