import type { MouseEvent } from 'react';
import { ChevronDown, ChevronRight, FolderOpen, LoaderCircle } from 'lucide-react';
import type { DirEntry } from '../../api';
import { entryPath, formatFileSize, isShown } from '../../lib/explorer';
import { FileEntryIcon } from './FileEntryIcon';

export interface FileTreeNodeProps {
  entry: DirEntry;
  fullPath: string;
  depth: number;
  expanded: ReadonlySet<string>;
  selected: string | null;
  loadingDirs: ReadonlySet<string>;
  childEntries: ReadonlyMap<string, DirEntry[]>;
  showHidden: boolean;
  onToggleDir: (path: string) => void;
  onSelect: (path: string) => void;
  onNavigate: (path: string) => void;
  onDownload: (path: string) => void;
  onOpenFile?: (path: string) => void;
  onContextMenu?: (e: MouseEvent, path: string, isDir: boolean) => void;
}

export function FileTreeNode(p: FileTreeNodeProps) {
  const { entry, fullPath } = p;
  const isDir = entry.is_dir;
  const open = isDir && p.expanded.has(fullPath);
  const isSelected = p.selected === fullPath;
  const children = open ? p.childEntries.get(fullPath) : undefined;
  const iconColor = isSelected
    ? 'var(--text-inverse)'
    : isDir
      ? 'var(--brand-accent)'
      : 'var(--text-tertiary)';
  const title =
    entry.is_symlink && entry.symlink_target
      ? `${entry.name} → ${entry.symlink_target}`
      : entry.name;

  return (
    <>
      <button
        type="button"
        data-file-entry={fullPath}
        title={title}
        className="flex w-full cursor-pointer items-center gap-1 border-0 py-0.5 pr-2 text-left text-xs"
        style={{
          paddingLeft: p.depth * 12 + 8,
          background: isSelected ? 'var(--brand-primary)' : 'transparent',
          color: isSelected ? 'var(--text-inverse)' : 'var(--text-secondary)',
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
            (p.loadingDirs.has(fullPath) ? (
              <LoaderCircle size={12} className="animate-spin" />
            ) : open ? (
              <ChevronDown size={12} />
            ) : (
              <ChevronRight size={12} />
            ))}
        </span>
        {open ? (
          <FolderOpen size={14} className="shrink-0" style={{ color: iconColor }} />
        ) : (
          <FileEntryIcon entry={entry} color={iconColor} />
        )}
        <span className="min-w-0 flex-1 truncate">{entry.name}</span>
        {!isDir && (
          <span className="shrink-0 text-[10px] opacity-70">{formatFileSize(entry.size)}</span>
        )}
      </button>
      {children
        ?.filter((c) => isShown(c, p.showHidden))
        .map((c) => (
          <FileTreeNode
            {...p}
            key={c.name}
            entry={c}
            fullPath={entryPath(fullPath, c.name)}
            depth={p.depth + 1}
          />
        ))}
    </>
  );
}
