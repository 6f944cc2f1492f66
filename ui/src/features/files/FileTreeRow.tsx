import { memo, type MouseEvent } from 'react';
import { ChevronDown, ChevronRight, FolderOpen, LoaderCircle } from 'lucide-react';
import { formatFileSize, type TreeRow } from './explorer';
import { FileEntryIcon } from './FileEntryIcon';

/** Height of every row of the tree, in pixels. */
export const TREE_ROW_HEIGHT = 20;

export interface FileTreeRowProps {
  row: TreeRow;
  /** Where the row sits in the tree's content. */
  top: number;
  open: boolean;
  loading: boolean;
  selected: boolean;
  onToggleDir: (path: string) => void;
  onSelect: (path: string) => void;
  onNavigate: (path: string) => void;
  onDownload: (path: string) => void;
  onOpenFile?: (path: string) => void;
  onContextMenu?: (e: MouseEvent, path: string, isDir: boolean) => void;
}

/** One entry of the tree; only the rows in view are drawn, each placed at its own offset. */
export const FileTreeRow = memo(function FileTreeRow(p: FileTreeRowProps) {
  const { entry, fullPath, depth } = p.row;
  const isDir = entry.is_dir;
  // A selected row is drawn on the primary blue.
  const iconColor = p.selected
    ? 'var(--text-on-primary)'
    : isDir
      ? 'var(--brand-accent)'
      : 'var(--text-tertiary)';
  const title =
    entry.is_symlink && entry.symlink_target
      ? `${entry.name} → ${entry.symlink_target}`
      : entry.name;

  return (
    <button
      type="button"
      data-file-entry={fullPath}
      title={title}
      className="absolute right-0 left-0 flex cursor-pointer items-center gap-1 border-0 pr-2 text-left text-xs"
      style={{
        top: p.top,
        height: TREE_ROW_HEIGHT,
        paddingLeft: depth * 12 + 8,
        background: p.selected ? 'var(--brand-primary)' : 'transparent',
        color: p.selected ? 'var(--text-on-primary)' : 'var(--text-secondary)',
      }}
      onClick={() => {
        p.onSelect(fullPath);
        if (isDir) p.onToggleDir(fullPath);
      }}
      onDoubleClick={() => {
        if (isDir) p.onNavigate(fullPath);
        else if (p.onOpenFile) p.onOpenFile(fullPath);
        else p.onDownload(fullPath);
      }}
      onContextMenu={(e) => {
        e.preventDefault();
        p.onSelect(fullPath);
        p.onContextMenu?.(e, fullPath, isDir);
      }}
    >
      <span className="flex w-3 shrink-0 items-center justify-center">
        {isDir &&
          (p.loading ? (
            <LoaderCircle size={12} className="animate-spin" />
          ) : p.open ? (
            <ChevronDown size={12} />
          ) : (
            <ChevronRight size={12} />
          ))}
      </span>
      {p.open ? (
        <FolderOpen size={14} className="shrink-0" style={{ color: iconColor }} />
      ) : (
        <FileEntryIcon entry={entry} color={iconColor} />
      )}
      <span className="min-w-0 flex-1 truncate">{entry.name}</span>
      {!isDir && (
        <span className="shrink-0 text-[10px] opacity-70">{formatFileSize(entry.size)}</span>
      )}
    </button>
  );
});
