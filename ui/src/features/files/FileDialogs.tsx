import { DownloadDialog } from './DownloadDialog';
import { ScreenshotMenu } from './ScreenshotMenu';
import { TransferToasts } from './TransferToasts';
import type { FileDialogsState } from './useFileDialogs';
import type { TransfersState } from './useTransfers';

export interface FileDialogsProps {
  dialogs: FileDialogsState;
  transfers: TransfersState;
  /** The session a download or a screenshot goes to: the active terminal tab's. */
  activeSessionId: string | null;
}

/** The transfer cards, the download dialog and the screenshot menu. */
export function FileDialogs({ dialogs, transfers, activeSessionId }: FileDialogsProps) {
  return (
    <>
      <TransferToasts transfers={transfers.transfers} onCancel={transfers.cancel} />
      <DownloadDialog
        open={dialogs.downloadOpen}
        onClose={dialogs.closeDownload}
        onDownload={(path) => {
          if (activeSessionId) void transfers.startDownload(activeSessionId, path);
        }}
      />
      <ScreenshotMenu
        open={dialogs.screenshotOpen}
        onClose={dialogs.closeScreenshot}
        sessionId={activeSessionId}
      />
    </>
  );
}
