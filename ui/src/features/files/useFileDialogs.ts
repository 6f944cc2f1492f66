import { useCallback, useState } from 'react';

export interface FileDialogsState {
  downloadOpen: boolean;
  openDownload: () => void;
  closeDownload: () => void;
  screenshotOpen: boolean;
  openScreenshot: () => void;
  closeScreenshot: () => void;
}

/** Which of the download dialog and the screenshot menu is open. */
export function useFileDialogs(): FileDialogsState {
  const [downloadOpen, setDownloadOpen] = useState(false);
  const [screenshotOpen, setScreenshotOpen] = useState(false);
  return {
    downloadOpen,
    openDownload: useCallback(() => setDownloadOpen(true), []),
    closeDownload: useCallback(() => setDownloadOpen(false), []),
    screenshotOpen,
    openScreenshot: useCallback(() => setScreenshotOpen(true), []),
    closeScreenshot: useCallback(() => setScreenshotOpen(false), []),
  };
}
