import { useCallback, useState } from 'react';
import type { SessionInfo } from '../../api';
import { isLocalSession } from '../../lib/sessions';
import { useLatest } from '../../shared/useLatest';

export const LOCAL_DOWNLOAD_TEXT =
  '로컬 터미널의 파일은 이미 이 컴퓨터에 있습니다: 파일 다운로드는 SSH 세션에서 할 수 있습니다';

/** Why the active session offers no download (a local terminal has nothing remote), or null. */
export function downloadRefusal(
  sessions: Pick<SessionInfo, 'id' | 'kind'>[],
  activeSessionId: string | null,
): string | null {
  const active = sessions.find((s) => s.id === activeSessionId);
  return active && isLocalSession(active) ? LOCAL_DOWNLOAD_TEXT : null;
}

export interface FileDialogsState {
  downloadOpen: boolean;
  openDownload: () => void;
  closeDownload: () => void;
  screenshotOpen: boolean;
  openScreenshot: () => void;
  closeScreenshot: () => void;
}

/**
 * Which of the download dialog and the screenshot menu is open. While `refusal` says why no
 * download can work, opening the download says that (`tell`) instead of a dialog that would
 * do nothing.
 */
export function useFileDialogs(
  refusal: string | null = null,
  tell: (message: string) => void = () => {},
): FileDialogsState {
  const [downloadOpen, setDownloadOpen] = useState(false);
  const [screenshotOpen, setScreenshotOpen] = useState(false);
  const why = useLatest(refusal);
  const told = useLatest(tell);
  return {
    downloadOpen,
    openDownload: useCallback(() => {
      if (why.current) told.current(why.current);
      else setDownloadOpen(true);
    }, [why, told]),
    closeDownload: useCallback(() => setDownloadOpen(false), []),
    screenshotOpen,
    openScreenshot: useCallback(() => setScreenshotOpen(true), []),
    closeScreenshot: useCallback(() => setScreenshotOpen(false), []),
  };
}
