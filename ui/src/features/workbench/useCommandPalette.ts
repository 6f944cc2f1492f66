import { useCallback, useMemo, useState } from 'react';
import {
  filterCommands,
  isCommandMode as commandMode,
  searchQueryOf,
  stepSelection,
  type PaletteCommand,
} from './palette';

export function useCommandPalette(commands: PaletteCommand[]) {
  const [open, setOpen] = useState(false);
  const [query, setQueryText] = useState('');
  const [selectedIndex, setSelectedIndex] = useState(0);

  const isCommandMode = commandMode(query);
  const searchQuery = searchQueryOf(query);
  const filtered = useMemo(() => filterCommands(commands, query), [commands, query]);

  const toggle = useCallback(() => {
    setOpen((wasOpen) => {
      if (!wasOpen) {
        setQueryText('');
        setSelectedIndex(0);
      }
      return !wasOpen;
    });
  }, []);
  const close = useCallback(() => {
    setOpen(false);
    setQueryText('');
    setSelectedIndex(0);
  }, []);
  const setQuery = useCallback((text: string) => {
    setQueryText(text);
    setSelectedIndex(0);
  }, []);
  const count = filtered.length;
  const moveSelection = useCallback(
    (direction: 'up' | 'down') => setSelectedIndex((i) => stepSelection(i, direction, count)),
    [count],
  );
  const execute = useCallback(
    (command: PaletteCommand) => {
      command.action();
      close();
    },
    [close],
  );

  return {
    open,
    query,
    setQuery,
    toggle,
    close,
    isCommandMode,
    searchQuery,
    filtered,
    selectedIndex,
    moveSelection,
    execute,
  };
}
