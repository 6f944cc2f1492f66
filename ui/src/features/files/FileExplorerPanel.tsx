import { useCallback, useEffect, useMemo, useRef, useState, type MouseEvent } from 'react';
import {
  ArrowUp,
  Download,
  Eye,
  EyeOff,
  FolderOpen,
  LoaderCircle,
  RefreshCw,
  Upload,
} from 'lucide-react';
import * as api from '../../api';
import { useFileExplorer } from './useFileExplorer';
import { useLatest } from '../../shared/useLatest';
import { treeRows } from './explorer';
import { errorMessage } from '../../lib/sessions';
import { FileContextMenu, type FileMenuTarget } from './FileContextMenu';
import { FileTreeRow, TREE_ROW_HEIGHT } from './FileTreeRow';
import { useVirtualRows } from './useVirtualRows';

export interface ExplorerUploadRow {
  filename: string;
  status: 'uploading' | 'done' | 'error';
  error?: string;
}

export interface FileExplorerPanelProps {
  sessionId: string | null;
  externalCwd: string | null;
  onDownload: (path?: string) => void;
  onOpenFile?: (path: string) => void;
}

const CLEAR_UPLOADS_AFTER_MS = 3000;

/** The folder a remote path is in ("/" for a name at the root). */
const parentOf = (path: string) => path.slice(0, Math.max(path.lastIndexOf('/'), 1));

const toolBtn =
  'flex h-6 w-6 shrink-0 cursor-pointer items-center justify-center rounded border-0 bg-transparent p-0 text-(--text-tertiary) hover:bg-(--bg-surface-subtle) hover:text-(--text-primary)';

const copyPath = (path: string) => {
  navigator.clipboard?.writeText(path).catch(() => {});
};

function Header() {
  return (
    <div className="flex h-9 shrink-0 items-center border-b border-(--border-default) px-3">
      <span className="text-xs font-semibold text-(--text-tertiary) uppercase">파일 탐색기</span>
    </div>
  );
}

export function FileExplorerPanel({
  sessionId,
  externalCwd,
  onDownload,
  onOpenFile,
}: FileExplorerPanelProps) {
  const explorer = useFileExplorer(sessionId);
  const { cwd, navigate, refresh } = explorer;
  const [menu, setMenu] = useState<FileMenuTarget | null>(null);
  const [dragOver, setDragOver] = useState(false);
  const [uploads, setUploads] = useState<ExplorerUploadRow[]>([]);
  const [followed, setFollowed] = useState<string | null>(null);
  const inputRef = useRef<HTMLInputElement>(null);
  const latest = useLatest(cwd);
  const [timers] = useState(() => new Set<ReturnType<typeof setTimeout>>());
  useEffect(() => () => timers.forEach(clearTimeout), [timers]);

  // The explorer moves with the shell only when the shell reports a new directory, one it has
  // not followed yet and is not showing; between reports the user may go anywhere.
  const [seenExternal, setSeenExternal] = useState<string | null>(null);
  if (externalCwd !== seenExternal) {
    setSeenExternal(externalCwd);
    if (externalCwd && externalCwd !== followed && externalCwd !== cwd) {
      setFollowed(externalCwd);
      navigate(externalCwd);
    }
  }

  const later = useCallback(
    (ms: number, fn: () => void) => {
      const t = setTimeout(() => {
        timers.delete(t);
        fn();
      }, ms);
      timers.add(t);
    },
    [timers],
  );

  const upload = async (files: File[]) => {
    const s = sessionId;
    const dir = cwd;
    if (!s || files.length === 0) return;
    setUploads(files.map((f) => ({ filename: f.name, status: 'uploading' })));
    const mark = (i: number, row: Partial<ExplorerUploadRow>) =>
      setUploads((rows) => rows.map((r, k) => (k === i ? { ...r, ...row } : r)));
    for (const [i, file] of files.entries()) {
      try {
        await api.uploadBlob(s, file, file.name, dir);
        mark(i, { status: 'done' });
      } catch (err) {
        mark(i, { status: 'error', error: errorMessage(err) });
      }
    }
    later(CLEAR_UPLOADS_AFTER_MS, () => setUploads([]));
  };

  // A file is in the folder once its transfer has landed, however long that takes, so the
  // listing follows each landing in the shown folder (from here, a drop, or anywhere else).
  useEffect(() => {
    if (!sessionId) return;
    const stop = api.onTransferCompleted((event) => {
      if (event.session_id === sessionId && parentOf(event.remote_path) === latest.current)
        refresh();
    });
    return () => api.releaseAll([stop]);
  }, [sessionId, refresh, latest]);

  const openMenu = useCallback((e: MouseEvent, path: string, isDir: boolean) => {
    setMenu({ x: e.clientX, y: e.clientY, path, isDir });
  }, []);
  const closeMenu = useCallback(() => setMenu(null), []);

  const { entries, expanded, childEntries, showHidden } = explorer;
  const rows = useMemo(
    () => treeRows(entries, cwd, expanded, childEntries, showHidden),
    [entries, cwd, expanded, childEntries, showHidden],
  );
  const { box, onScroll, first, last, height } = useVirtualRows(rows.length, TREE_ROW_HEIGHT);

  if (!sessionId) {
    return (
      <div className="flex h-full flex-col" data-panel="explorer">
        <Header />
        <div className="flex flex-1 flex-col items-center justify-center gap-2 text-(--text-tertiary)">
          <FolderOpen size={32} />
          <span className="text-xs">세션을 선택하세요</span>
        </div>
      </div>
    );
  }

  const canDownload = explorer.selected !== null;

  let tree;
  if (explorer.loading && explorer.entries.length === 0) {
    tree = (
      <div className="flex justify-center py-4 text-(--text-tertiary)">
        <LoaderCircle size={20} className="animate-spin" />
      </div>
    );
  } else if (explorer.error) {
    tree = (
      <div data-explorer-error className="px-3 py-4 text-center text-xs text-(--status-danger)">
        {explorer.error}
      </div>
    );
  } else if (explorer.entries.length === 0) {
    tree = <div className="py-4 text-center text-xs text-(--text-tertiary)">빈 디렉토리</div>;
  } else {
    tree = (
      <div className="relative" style={{ height }}>
        {rows.slice(first, last).map((row, i) => (
          <FileTreeRow
            key={row.fullPath}
            row={row}
            top={(first + i) * TREE_ROW_HEIGHT}
            open={row.entry.is_dir && expanded.has(row.fullPath)}
            loading={explorer.loadingDirs.has(row.fullPath)}
            selected={explorer.selected === row.fullPath}
            onToggleDir={explorer.toggleDir}
            onSelect={explorer.setSelected}
            onNavigate={navigate}
            onDownload={onDownload}
            onOpenFile={onOpenFile}
            onContextMenu={openMenu}
          />
        ))}
      </div>
    );
  }

  return (
    <div className="flex h-full flex-col" data-panel="explorer">
      <Header />
      <div className="flex shrink-0 items-center gap-1 px-2 py-1.5">
        <button type="button" title="상위 디렉토리" className={toolBtn} onClick={explorer.goUp}>
          <ArrowUp size={14} />
        </button>
        <div
          data-explorer-cwd
          title={cwd}
          className="min-w-0 flex-1 truncate rounded bg-(--bg-surface-subtle) px-2 py-0.5 text-xs text-(--text-secondary)"
        >
          {cwd}
        </div>
        <button
          type="button"
          title={explorer.showHidden ? '숨김 파일 숨기기' : '숨김 파일 표시'}
          className={toolBtn}
          onClick={explorer.toggleHidden}
        >
          {explorer.showHidden ? (
            <Eye size={14} className="text-(--brand-primary)" />
          ) : (
            <EyeOff size={14} className="text-(--text-tertiary)" />
          )}
        </button>
        <button type="button" title="새로고침" className={toolBtn} onClick={explorer.refresh}>
          <RefreshCw size={14} className={explorer.loading ? 'animate-spin' : undefined} />
        </button>
      </div>
      <div ref={box} onScroll={onScroll} className="min-h-0 flex-1 overflow-y-auto py-1">
        {tree}
      </div>
      <div className="flex shrink-0 gap-1 border-t border-(--border-default) p-2">
        <input
          ref={inputRef}
          type="file"
          multiple
          hidden
          data-explorer-upload-input
          onChange={(e) => {
            const files = [...(e.target.files ?? [])];
            e.target.value = '';
            void upload(files);
          }}
        />
        <button
          type="button"
          className="flex flex-1 cursor-pointer items-center justify-center gap-1 rounded border border-dashed px-2 py-1 text-xs"
          style={
            dragOver
              ? {
                  background: 'rgba(0, 196, 180, 0.15)',
                  color: 'var(--brand-accent)',
                  borderColor: 'var(--brand-accent)',
                }
              : {
                  background: 'var(--bg-surface-subtle)',
                  color: 'var(--text-secondary)',
                  borderColor: 'transparent',
                }
          }
          onClick={() => inputRef.current?.click()}
          onDragOver={(e) => {
            e.preventDefault();
            e.stopPropagation();
            setDragOver(true);
          }}
          onDragLeave={() => setDragOver(false)}
          onDrop={(e) => {
            e.preventDefault();
            e.stopPropagation();
            setDragOver(false);
            const files = [...e.dataTransfer.files];
            if (files.length > 0) void upload(files);
          }}
        >
          <Upload size={14} />
          업로드
        </button>
        <button
          type="button"
          disabled={!canDownload}
          className="flex cursor-pointer items-center gap-1 rounded border-0 px-2 py-1 text-xs disabled:cursor-not-allowed"
          style={
            canDownload
              ? { background: 'var(--brand-accent)', color: 'var(--action-accent-fg)' }
              : { background: 'var(--bg-surface-subtle)', color: 'var(--text-tertiary)' }
          }
          onClick={() => {
            if (explorer.selected) onDownload(explorer.selected);
          }}
        >
          <Download size={14} />
          다운로드
        </button>
      </div>
      {uploads.length > 0 && (
        <div className="shrink-0 px-2 pb-2">
          {uploads.map((row, i) => (
            <div
              key={i}
              data-upload-row={row.status}
              className="flex items-center gap-1 rounded bg-(--bg-surface-subtle) px-2 py-0.5 text-[10px]"
              style={{ color: row.status === 'error' ? 'var(--status-danger)' : undefined }}
            >
              {row.status === 'uploading' ? (
                <LoaderCircle size={10} className="animate-spin text-(--brand-accent)" />
              ) : row.status === 'done' ? (
                <span className="text-(--status-success)">✓</span>
              ) : (
                <span className="text-(--status-danger)">✗</span>
              )}
              <span className="truncate">
                {row.filename}
                {row.status === 'error' && ` — ${row.error}`}
              </span>
            </div>
          ))}
        </div>
      )}
      <FileContextMenu
        menu={menu}
        onClose={closeMenu}
        onOpen={(path) => onOpenFile?.(path)}
        onDownload={onDownload}
        onCopyPath={copyPath}
        onNavigate={navigate}
      />
    </div>
  );
}
