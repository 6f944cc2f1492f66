import { useEffect, useState } from 'react';
import { useMenuBar } from './useMenuBar';
import type { MenuDefinition, MenuItem } from './commandTables';

function DropdownItem({
  item,
  focused,
  onRun,
}: {
  item: MenuItem;
  focused: boolean;
  onRun: () => void;
}) {
  const [hover, setHover] = useState(false);
  return (
    <button
      type="button"
      role="menuitem"
      className="flex w-full cursor-pointer items-center justify-between gap-6 border-0 px-4 py-1.5 text-left text-xs text-(--text-primary)"
      style={{ background: focused || hover ? 'var(--bg-menu-item-hover)' : 'transparent' }}
      onMouseEnter={() => setHover(true)}
      onMouseLeave={() => setHover(false)}
      onClick={onRun}
    >
      <span>{item.label}</span>
      {item.shortcut && <span className="text-(--text-tertiary)">{item.shortcut}</span>}
    </button>
  );
}

export function MenuBar({ menus }: { menus: MenuDefinition[] }) {
  const bar = useMenuBar(menus.map((m) => m.id));
  const { openMenuId, focusedItemIndex, moveFocusedItem, closeMenu } = bar;
  const open = menus.find((m) => m.id === openMenuId);
  const navigable = open ? open.items.filter((i) => !i.separator) : [];

  const run = (item: MenuItem) => {
    item.action?.();
    closeMenu();
  };

  useEffect(() => {
    if (!open) return;
    const items = open.items.filter((i) => !i.separator);
    const onKey = (e: KeyboardEvent) => {
      if (e.key === 'ArrowDown' || e.key === 'ArrowUp') {
        e.preventDefault();
        moveFocusedItem(e.key === 'ArrowDown' ? 'down' : 'up', items.length);
      } else if (e.key === 'Enter') {
        e.preventDefault();
        items[focusedItemIndex]?.action?.();
        closeMenu();
      }
    };
    document.addEventListener('keydown', onKey);
    return () => document.removeEventListener('keydown', onKey);
  }, [open, focusedItemIndex, moveFocusedItem, closeMenu]);

  return (
    <div data-menu-bar="" role="menubar" className="flex h-full items-stretch">
      {menus.map((menu) => {
        const isOpen = menu.id === openMenuId;
        return (
          <div key={menu.id} className="relative flex h-full">
            <button
              type="button"
              role="menuitem"
              aria-haspopup="true"
              aria-expanded={isOpen}
              className="h-full cursor-pointer border-0 px-2.5 text-xs text-(--text-titlebar)"
              style={{ background: isOpen ? 'var(--bg-menu-item-hover)' : 'transparent' }}
              onClick={() => bar.toggleMenu(menu.id)}
              onMouseEnter={() => bar.hoverMenu(menu.id)}
            >
              {menu.label}
            </button>
            {isOpen && (
              <div
                role="menu"
                className="absolute top-full left-0 z-50 min-w-48 rounded-md border border-(--border-menu) bg-(--bg-menu) py-1 shadow-lg"
              >
                {menu.items.map((item, i) =>
                  item.separator ? (
                    <div
                      key={`sep-${i}`}
                      role="separator"
                      className="mx-2 my-1 h-px bg-(--border-default)"
                    />
                  ) : (
                    <DropdownItem
                      key={`${item.label}-${i}`}
                      item={item}
                      focused={navigable[focusedItemIndex] === item}
                      onRun={() => run(item)}
                    />
                  ),
                )}
              </div>
            )}
          </div>
        );
      })}
    </div>
  );
}
