import { useCallback, useEffect, useState } from 'react';
import { wrapIndex } from './palette';

export interface MenuBarState {
  openMenuId: string | null;
  openMenu: (id: string) => void;
  closeMenu: () => void;
  toggleMenu: (id: string) => void;
  hoverMenu: (id: string) => void;
  focusedItemIndex: number;
  moveFocusedItem: (direction: 'up' | 'down', count: number) => void;
}

export function useMenuBar(menuIds: string[]): MenuBarState {
  const [openMenuId, setOpenMenuId] = useState<string | null>(null);
  const [focusedItemIndex, setFocused] = useState(0);

  const openMenu = useCallback((id: string) => {
    setOpenMenuId(id);
    setFocused(0);
  }, []);
  const closeMenu = useCallback(() => {
    setOpenMenuId(null);
    setFocused(0);
  }, []);
  const toggleMenu = useCallback((id: string) => {
    setOpenMenuId((open) => (open === id ? null : id));
    setFocused(0);
  }, []);
  const hoverMenu = useCallback(
    (id: string) => {
      if (openMenuId !== null) openMenu(id);
    },
    [openMenuId, openMenu],
  );
  const moveFocusedItem = useCallback((direction: 'up' | 'down', count: number) => {
    setFocused((i) => wrapIndex(i, direction, count));
  }, []);

  const idsKey = menuIds.join('\n');
  useEffect(() => {
    if (openMenuId === null) return;
    const ids = idsKey.split('\n');
    const onDown = (e: MouseEvent) => {
      if (e.target instanceof Element && e.target.closest('[data-menu-bar]')) return;
      closeMenu();
    };
    const onKey = (e: KeyboardEvent) => {
      if (e.key === 'Escape') {
        closeMenu();
      } else if (e.key === 'ArrowLeft' || e.key === 'ArrowRight') {
        e.preventDefault();
        const i = ids.indexOf(openMenuId);
        openMenu(ids[wrapIndex(i, e.key === 'ArrowLeft' ? 'up' : 'down', ids.length)]);
      }
    };
    document.addEventListener('mousedown', onDown);
    document.addEventListener('keydown', onKey);
    return () => {
      document.removeEventListener('mousedown', onDown);
      document.removeEventListener('keydown', onKey);
    };
  }, [openMenuId, idsKey, openMenu, closeMenu]);

  return {
    openMenuId,
    openMenu,
    closeMenu,
    toggleMenu,
    hoverMenu,
    focusedItemIndex,
    moveFocusedItem,
  };
}
