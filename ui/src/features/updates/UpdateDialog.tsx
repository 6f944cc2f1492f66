import { Download } from 'lucide-react';
import { overlayClass, overlayStyle } from '../../shared/dialogStyles';
import { useModal } from '../../shared/modalStack';

export interface UpdateDialogProps {
  open: boolean;
  onClose: () => void;
  version: string | null;
  body: string | null;
  downloading: boolean;
  progress: number;
  error: string | null;
  onInstall: () => void;
}

export function UpdateDialog(p: UpdateDialogProps) {
  const { open, downloading, onClose } = p;
  // Modal all the while; a download under way is not left by Escape.
  useModal(open, downloading ? null : onClose);

  if (!open) return null;
  return (
    <div
      className={overlayClass}
      style={overlayStyle}
      onClick={(e) => {
        if (e.target === e.currentTarget && !downloading) onClose();
      }}
    >
      <div
        role="dialog"
        aria-modal="true"
        aria-label="업데이트 가능"
        data-update-dialog
        className="w-96 rounded-md border border-(--border-default) bg-(--bg-surface-elevated) p-5 text-xs shadow-lg"
      >
        <div className="mb-4 flex items-center gap-3">
          <div className="flex h-10 w-10 items-center justify-center rounded-md bg-(--brand-accent)">
            <Download size={20} color="#FFFFFF" />
          </div>
          <div>
            <h2 className="text-sm font-semibold text-(--text-primary)">업데이트 가능</h2>
            <p data-update-version className="text-(--text-secondary)">
              v{p.version} 버전이 준비되었습니다
            </p>
          </div>
        </div>
        {p.body && (
          // Release notes are plain text: React escapes them, nothing is parsed as markup.
          <div
            data-update-notes
            className="mb-3 max-h-40 overflow-y-auto rounded border border-(--border-subtle) bg-(--bg-surface) p-2 break-words whitespace-pre-wrap text-(--text-secondary)"
          >
            {p.body}
          </div>
        )}
        {downloading && (
          <div className="mb-3">
            <div className="mb-1 flex justify-between text-(--text-secondary)">
              <span>다운로드 중...</span>
              <span data-update-progress>{p.progress}%</span>
            </div>
            <div className="h-2 overflow-hidden rounded bg-(--bg-surface)">
              <div
                className="h-full bg-(--brand-accent) transition-[width] duration-300"
                style={{ width: `${p.progress}%` }}
              />
            </div>
          </div>
        )}
        {p.error && (
          <div
            data-update-error
            className="mb-3 rounded bg-(--bg-surface) p-2 break-all text-(--status-danger)"
          >
            {p.error}
          </div>
        )}
        <div className="flex justify-end gap-2">
          {!downloading && (
            <button
              type="button"
              className="cursor-pointer rounded bg-transparent px-3 py-1.5 text-(--text-secondary)"
              onClick={onClose}
            >
              나중에
            </button>
          )}
          <button
            type="button"
            data-update-install
            disabled={downloading}
            className="cursor-pointer rounded px-3 py-1.5 font-medium disabled:cursor-default disabled:opacity-60"
            style={{ background: 'var(--brand-primary)', color: 'var(--action-primary-fg)' }}
            onClick={p.onInstall}
          >
            {downloading ? '설치 중...' : '업데이트 설치'}
          </button>
        </div>
      </div>
    </div>
  );
}
