import type { Tab } from '../../lib/tabModel';
import { FileViewerTab } from './viewer/FileViewerTab';

export interface FileTabsProps {
  tabs: Tab[];
  activeTabId: string | null;
  onDirtyChange: (tabId: string, dirty: boolean) => void;
  /** A file tab offers its own file for download when it cannot show it. */
  onDownload: (sessionId: string, path: string) => void;
}

/** The content of every file tab, kept mounted and shown only while its tab is active. */
export function FileTabs({ tabs, activeTabId, onDirtyChange, onDownload }: FileTabsProps) {
  return tabs.map((t) => {
    if (t.data.type !== 'file-viewer') return false;
    const { sessionId, remotePath, fileType } = t.data;
    return (
      <div
        key={t.id}
        data-tab-content={t.id}
        className="absolute inset-0 z-10"
        style={{ display: t.id === activeTabId ? undefined : 'none' }}
      >
        <FileViewerTab
          sessionId={sessionId}
          remotePath={remotePath}
          fileType={fileType}
          active={t.id === activeTabId}
          onDirtyChange={(dirty) => onDirtyChange(t.id, dirty)}
          onDownload={(path) => onDownload(sessionId, path)}
        />
      </div>
    );
  });
}
