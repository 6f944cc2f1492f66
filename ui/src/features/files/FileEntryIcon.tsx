import { File, FileCode, FileText, Folder, Link2 } from 'lucide-react';
import type { DirEntry } from '../../api';
import { entryIconKind } from './explorer';

const ICONS = { link: Link2, folder: Folder, code: FileCode, text: FileText, file: File };

export function FileEntryIcon({ entry, color }: { entry: DirEntry; color: string }) {
  const Icon = ICONS[entryIconKind(entry)];
  return <Icon size={14} className="shrink-0" style={{ color }} />;
}
