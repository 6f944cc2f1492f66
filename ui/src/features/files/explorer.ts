// Pure parts of the file explorer: paths of tree entries, the hidden-file filter, the icon
// choice and the size text of a row.
import type { DirEntry } from '../../api/types';

/** Full path of an entry: top-level entries hang off `cwd`, children off their parent's path. */
export function entryPath(parent: string, name: string): string {
  return parent === '/' ? `/${name}` : `${parent}/${name}`;
}

/** The directory above `cwd`, or null when there is nothing to remove ("/", "~", "C:"). */
export function parentDir(cwd: string): string | null {
  if (cwd === '/') return null;
  const cut = cwd.lastIndexOf('/');
  if (cut < 0) return null;
  return cut === 0 ? '/' : cwd.slice(0, cut);
}

export const isShown = (entry: DirEntry, showHidden: boolean) =>
  showHidden || !entry.name.startsWith('.');

/** One drawn row of the tree. */
export interface TreeRow {
  entry: DirEntry;
  fullPath: string;
  depth: number;
}

/**
 * The rows of the tree in the order they are drawn: each shown entry, and below an expanded
 * directory its loaded children one level deeper. The hidden-file filter applies at every level.
 */
export function treeRows(
  entries: readonly DirEntry[],
  cwd: string,
  expanded: ReadonlySet<string>,
  childEntries: ReadonlyMap<string, readonly DirEntry[]>,
  showHidden: boolean,
): TreeRow[] {
  const rows: TreeRow[] = [];
  const add = (list: readonly DirEntry[], parent: string, depth: number) => {
    for (const entry of list) {
      if (!isShown(entry, showHidden)) continue;
      const fullPath = entryPath(parent, entry.name);
      rows.push({ entry, fullPath, depth });
      const children = entry.is_dir && expanded.has(fullPath) && childEntries.get(fullPath);
      if (children) add(children, fullPath, depth + 1);
    }
  };
  add(entries, cwd, 0);
  return rows;
}

export type EntryIconKind = 'link' | 'folder' | 'code' | 'text' | 'file';

const CODE = new Set('ts tsx js jsx rs py go java c cpp h rb sh toml yaml yml json'.split(' '));
const TEXT = new Set('md txt log csv xml html css'.split(' '));

export function entryIconKind(
  entry: Pick<DirEntry, 'name' | 'is_dir' | 'is_symlink'>,
): EntryIconKind {
  if (entry.is_symlink) return 'link';
  if (entry.is_dir) return 'folder';
  const ext = entry.name.slice(entry.name.lastIndexOf('.') + 1).toLowerCase();
  if (CODE.has(ext)) return 'code';
  if (TEXT.has(ext)) return 'text';
  return 'file';
}

const KIB = 1024;

/** Size text of a row: B, K, M, G with one decimal above bytes. */
export function formatFileSize(n: number): string {
  if (n < KIB) return `${n} B`;
  if (n < KIB ** 2) return `${(n / KIB).toFixed(1)} K`;
  if (n < KIB ** 3) return `${(n / KIB ** 2).toFixed(1)} M`;
  return `${(n / KIB ** 3).toFixed(1)} G`;
}
