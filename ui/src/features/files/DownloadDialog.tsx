import { useEffect, useRef, useState } from 'react';
import { useModal } from '../../shared/modalStack';

export interface DownloadDialogProps {
  open: boolean;
  onClose: () => void;
  onDownload: (remotePath: string) => void;
}

export function DownloadDialog({ open, onClose, onDownload }: DownloadDialogProps) {
  // Kept across a close without submit, so the path shows again at the next opening.
  const [path, setPath] = useState('');
  const inputRef = useRef<HTMLInputElement>(null);

  useEffect(() => {
    if (open) inputRef.current?.focus();
  }, [open]);
  useModal(open, onClose);

  if (!open) return null;
  const trimmed = path.trim();
  const submit = () => {
    if (!trimmed) return;
    onDownload(trimmed);
    setPath('');
    onClose();
  };

  return (
    <div className="fixed inset-0 z-50 flex items-center justify-center bg-black/50">
      <div
        role="dialog"
        aria-modal="true"
        aria-label="파일 다운로드"
        data-dialog="download"
        className="w-[440px] rounded-lg border border-(--border-default) bg-(--bg-surface-elevated) p-4"
      >
        <h2 className="mb-3 text-sm font-semibold text-(--text-primary)">파일 다운로드</h2>
        <label className="block text-xs text-(--text-secondary)">
          원격 파일 경로
          <input
            ref={inputRef}
            value={path}
            placeholder="/home/user/file.txt"
            className="mt-1 w-full rounded border border-(--border-default) bg-(--bg-input) px-2 py-1.5 text-sm text-(--text-primary) outline-none"
            onChange={(e) => setPath(e.target.value)}
            onKeyDown={(e) => {
              if (e.key === 'Enter') submit();
            }}
          />
        </label>
        <div className="mt-4 flex justify-end gap-2">
          <button
            type="button"
            className="cursor-pointer rounded border-0 bg-transparent px-3 py-1.5 text-xs text-(--text-secondary) hover:bg-(--bg-surface-subtle)"
            onClick={onClose}
          >
            취소
          </button>
          <button
            type="button"
            disabled={!trimmed}
            className="cursor-pointer rounded border-0 bg-(--brand-accent) px-3 py-1.5 text-xs text-(--text-inverse) disabled:cursor-not-allowed disabled:opacity-50"
            onClick={submit}
          >
            다운로드
          </button>
        </div>
      </div>
    </div>
  );
}
