import * as api from '../../api';
import type { SessionProfile } from '../../api';
import { forwardsSummary, profileSummary } from './connectForm';
import { overlayClass, overlayStyle } from '../../shared/dialogStyles';
import { FailureLine } from '../../shared/FieldError';
import { useModal } from '../../shared/modalStack';
import { useStoredProfiles } from './useStoredProfiles';

export interface ProfilesDialogProps {
  open: boolean;
  onClose: () => void;
  onSelectProfile: (profile: SessionProfile) => void;
  onChanged: () => void;
}

const logListFailure = (err: unknown) => console.error('프로필 목록 조회 실패:', err);

/** Mounted only while open: each opening loads the list again. */
export function ProfilesDialog(props: ProfilesDialogProps) {
  useModal(props.open, props.onClose);
  return props.open ? <ProfilesDialogBody {...props} /> : null;
}

function ProfilesDialogBody({ onClose, onSelectProfile, onChanged }: ProfilesDialogProps) {
  const { profiles, loading, failure, remove } = useStoredProfiles(
    api.listProfiles,
    api.deleteProfile,
    onChanged,
    logListFailure,
  );

  return (
    <div className={overlayClass} style={overlayStyle}>
      <div
        role="dialog"
        aria-modal="true"
        aria-label="Saved Profiles"
        data-dialog="profiles"
        className="flex max-h-[520px] w-[480px] flex-col rounded-lg border border-(--border-default) bg-(--bg-surface-elevated) p-6 shadow-lg"
      >
        <div className="mb-3 flex items-center justify-between">
          <h2 className="text-sm font-semibold text-(--text-primary)">Saved Profiles</h2>
          <button
            type="button"
            className="cursor-pointer rounded border border-(--border-default) bg-transparent px-2 py-0.5 text-xs text-(--text-secondary)"
            onClick={onClose}
          >
            Close
          </button>
        </div>
        <FailureLine text={failure} />
        <div className="min-h-0 flex-1 overflow-y-auto">
          {loading ? (
            <p className="text-xs text-(--text-tertiary)">Loading...</p>
          ) : profiles.length === 0 ? (
            <div className="py-6 text-center text-xs text-(--text-tertiary)">
              <p>저장된 프로필이 없습니다.</p>
              <p className="mt-1">연결 후 프로필을 저장할 수 있습니다.</p>
            </div>
          ) : (
            <div className="flex flex-col gap-2">
              {profiles.map((p) => {
                const forwards = forwardsSummary(p);
                return (
                  <div
                    key={p.id}
                    data-profile-row={p.id}
                    className="flex items-center gap-2 rounded border border-(--border-soft) bg-(--bg-surface-subtle) px-3 py-2"
                  >
                    <div className="min-w-0 flex-1">
                      <div className="truncate text-xs font-medium text-(--text-primary)">
                        {p.name}
                      </div>
                      <div className="truncate text-[11px] text-(--text-tertiary)">
                        {profileSummary(p)}
                      </div>
                      {forwards && (
                        <div className="truncate text-[11px] text-(--text-tertiary)">
                          {forwards}
                        </div>
                      )}
                    </div>
                    <button
                      type="button"
                      className="cursor-pointer rounded px-2 py-1 text-xs"
                      style={{
                        background: 'var(--brand-accent)',
                        color: 'var(--action-accent-fg)',
                      }}
                      onClick={() => {
                        onSelectProfile(p);
                        onClose();
                      }}
                    >
                      Connect
                    </button>
                    <button
                      type="button"
                      className="cursor-pointer rounded bg-transparent px-2 py-1 text-xs text-(--status-danger)"
                      onClick={() => void remove(p)}
                    >
                      Delete
                    </button>
                  </div>
                );
              })}
            </div>
          )}
        </div>
      </div>
    </div>
  );
}
