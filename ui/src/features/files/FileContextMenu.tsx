import { useEffect, useRef, type ReactNode } from 'react';
import { Copy, Download, ExternalLink, Eye, type LucideIcon } from 'lucide-react';

export interface FileMenuTarget {
  x: number;
  y: number;
  path: string;
  isDir: boolean;
}

export interface FileContextMenuProps {
  menu: FileMenuTarget | null;
  onClose: () => void;
  onOpen: (path: string) => void;
  onDownload: (path: string) => void;
  onCopyPath: (path: string) => void;
  onNavigate: (path: string) => void;
}

function Item({
  icon: Icon,
  children,
  onClick,
}: {
  icon: LucideIcon;
  children: ReactNode;
  onClick: () => void;
}) {
  return (
    <button
      type="button"
      className="flex w-full cursor-pointer items-center gap-2 border-0 bg-transparent px-3 py-1.5 text-left text-xs text-(--text-secondary) hover:bg-(--bg-surface-subtle)"
      onClick={onClick}
    >
      <Icon size={12} className="text-(--text-tertiary)" />
      {children}
    </button>
  );
}

export function FileContextMenu({ menu, onClose, ...actions }: FileContextMenuProps) {
  const ref = useRef<HTMLDivElement>(null);

  useEffect(() => {
    if (!menu) return;
    const press = (e: MouseEvent) => {
      if (!ref.current?.contains(e.target as Node)) onClose();
    };
    const key = (e: KeyboardEvent) => {
      if (e.key === 'Escape') onClose();
    };
    document.addEventListener('mousedown', press);
    document.addEventListener('keydown', key);
    return () => {
      document.removeEventListener('mousedown', press);
      document.removeEventListener('keydown', key);
    };
  }, [menu, onClose]);

  if (!menu) return null;
  const run = (action: (path: string) => void) => () => {
    action(menu.path);
    onClose();
  };
  return (
    <div
      ref={ref}
      data-file-menu
      className="fixed z-50 min-w-[9rem] rounded border border-(--border-default) bg-(--bg-surface-elevated) py-1 shadow-lg"
      style={{ left: menu.x, top: menu.y }}
    >
      {menu.isDir ? (
        <>
          <Item icon={ExternalLink} onClick={run(actions.onNavigate)}>
            열기
          </Item>
          <Item icon={Copy} onClick={run(actions.onCopyPath)}>
            경로 복사
          </Item>
        </>
      ) : (
        <>
          <Item icon={Eye} onClick={run(actions.onOpen)}>
            뷰어에서 열기
          </Item>
          <Item icon={Download} onClick={run(actions.onDownload)}>
            다운로드
          </Item>
          <div className="my-1 border-t border-(--border-default)" />
          <Item icon={Copy} onClick={run(actions.onCopyPath)}>
            경로 복사
          </Item>
        </>
      )}
    </div>
  );
}
