import { useEffect, useState } from 'react';
import * as api from '../../api';
import type { AppInfo } from '../../api';
import appIcon from '../../assets/app-icon.png';
import { overlayClass, overlayStyle } from '../../shared/dialogStyles';
import { useModal } from '../../shared/modalStack';

export interface AboutDialogProps {
  open: boolean;
  onClose: () => void;
}

export function AboutDialog({ open, onClose }: AboutDialogProps) {
  // Kept across openings, so a later one shows the version at once.
  const [info, setInfo] = useState<AppInfo | null>(null);

  useEffect(() => {
    if (!open) return;
    let live = true;
    api
      .getAppInfo()
      .then((reply) => live && setInfo(reply))
      .catch(() => {});
    return () => {
      live = false;
    };
  }, [open]);
  useModal(open, onClose);

  if (!open) return null;
  return (
    <div
      className={overlayClass}
      style={overlayStyle}
      onClick={(e) => {
        if (e.target === e.currentTarget) onClose();
      }}
    >
      <div
        role="dialog"
        aria-modal="true"
        aria-label="Nuvrel 정보"
        data-about-dialog
        className="flex w-80 flex-col items-center gap-2 rounded-md border border-(--border-default) bg-(--bg-surface-elevated) p-6 text-center text-xs shadow-lg"
      >
        <img src={appIcon} alt="Nuvrel" width={48} height={48} />
        <h2 className="text-base font-semibold text-(--text-primary)">Nuvrel</h2>
        <p className="text-(--text-tertiary)">AI 개발을 위한 SSH 터미널 플랫폼</p>
        <div className="flex w-full justify-between py-2">
          <span className="text-(--text-secondary)">버전</span>
          <span data-about-version className="text-(--text-primary)">
            {info?.version ?? '...'}
          </span>
        </div>
        <p className="text-[10px] text-(--text-tertiary)">
          이 소프트웨어는 오픈소스 라이브러리를 사용합니다. 자세한 내용은 THIRD-PARTY-LICENSES.md를
          참고하세요.
        </p>
        <div className="flex w-full justify-end">
          <button
            type="button"
            className="cursor-pointer rounded px-3 py-1.5 font-medium"
            style={{ background: 'var(--brand-primary)', color: 'var(--action-primary-fg)' }}
            onClick={onClose}
          >
            닫기
          </button>
        </div>
      </div>
    </div>
  );
}
