import { useEffect, useLayoutEffect, useRef, useState } from 'react';
import { createPortal } from 'react-dom';

export interface ContextMenuItem {
  label: string;
  shortcut?: string;
  action: () => void;
  separator?: boolean;
  disabled?: boolean;
}

export interface ContextMenuProps {
  x: number;
  y: number;
  items: ContextMenuItem[];
  onClose: () => void;
}

export function ContextMenu({ x, y, items, onClose }: ContextMenuProps) {
  const ref = useRef<HTMLDivElement>(null);
  const [pos, setPos] = useState({ x, y });

  // Keep the whole menu inside the window, 4 px from the edges it would cross. It is as wide as
  // its widest item wherever it opens (w-max), so what is measured is its own size, not what a
  // window edge squeezed it to.
  useLayoutEffect(() => {
    const el = ref.current;
    if (!el) return;
    const { width, height } = el.getBoundingClientRect();
    let nx = x;
    let ny = y;
    if (nx + width > window.innerWidth) nx = window.innerWidth - width - 4;
    if (ny + height > window.innerHeight) ny = window.innerHeight - height - 4;
    setPos({ x: nx, y: ny });
  }, [x, y]);

  useEffect(() => {
    const onDown = (e: MouseEvent) => {
      if (ref.current && !ref.current.contains(e.target as Node)) onClose();
    };
    // Capture phase: the emulator stops the keys it handles, and Escape belongs to the menu,
    // not to the shell.
    const onKey = (e: KeyboardEvent) => {
      if (e.key !== 'Escape') return;
      e.preventDefault();
      e.stopPropagation();
      onClose();
    };
    document.addEventListener('mousedown', onDown);
    document.addEventListener('keydown', onKey, true);
    return () => {
      document.removeEventListener('mousedown', onDown);
      document.removeEventListener('keydown', onKey, true);
    };
  }, [onClose]);

  return createPortal(
    <div
      ref={ref}
      role="menu"
      className="fixed z-50 w-max min-w-48 rounded-md border border-(--border-menu) bg-(--bg-menu) py-1 text-xs whitespace-nowrap text-(--text-primary) shadow-lg"
      style={{ left: pos.x, top: pos.y }}
      onContextMenu={(e) => e.preventDefault()}
    >
      {items.map((item, i) =>
        item.separator ? (
          <div key={i} role="separator" className="my-1 h-px bg-(--border-default)" />
        ) : (
          <button
            key={i}
            type="button"
            role="menuitem"
            disabled={item.disabled}
            className={`flex w-full items-center justify-between gap-4 bg-transparent px-3 py-1.5 text-left text-inherit ${
              item.disabled
                ? 'cursor-default opacity-40'
                : 'cursor-pointer hover:bg-(--bg-menu-item-hover)'
            }`}
            onClick={() => {
              if (item.disabled) return;
              item.action();
              onClose();
            }}
          >
            <span>{item.label}</span>
            {item.shortcut && <span className="text-(--text-tertiary)">{item.shortcut}</span>}
          </button>
        ),
      )}
    </div>,
    document.body,
  );
}
