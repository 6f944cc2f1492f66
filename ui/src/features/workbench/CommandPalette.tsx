import { Search } from 'lucide-react';
import { useEffect, useRef, useState } from 'react';
import type { PaletteCommand } from './palette';
import { useModalStack } from '../../shared/modalStack';

export interface CommandPaletteProps {
  open: boolean;
  query: string;
  onQueryChange: (text: string) => void;
  onToggle: () => void;
  onClose: () => void;
  isCommandMode: boolean;
  searchQuery: string;
  filtered: PaletteCommand[];
  selectedIndex: number;
  onMoveSelection: (direction: 'up' | 'down') => void;
  onExecute: (command: PaletteCommand) => void;
  onTerminalSearch: (text: string) => void;
}

function Result({
  command,
  index,
  selected,
  onExecute,
}: {
  command: PaletteCommand;
  index: number;
  selected: boolean;
  onExecute: () => void;
}) {
  const [hover, setHover] = useState(false);
  const ref = useRef<HTMLButtonElement>(null);
  useEffect(() => {
    if (selected) ref.current?.scrollIntoView?.({ block: 'nearest' });
  }, [selected]);
  return (
    <button
      ref={ref}
      type="button"
      id={`palette-item-${index}`}
      role="option"
      aria-selected={selected}
      className="flex w-full cursor-pointer items-center justify-between border-0 px-3 py-1.5 text-left text-xs text-(--text-primary)"
      style={{ background: selected || hover ? 'var(--bg-palette-item-hover)' : 'transparent' }}
      onMouseEnter={() => setHover(true)}
      onMouseLeave={() => setHover(false)}
      onClick={onExecute}
    >
      <span>{command.label}</span>
      {command.shortcut && <span className="text-(--text-tertiary)">{command.shortcut}</span>}
    </button>
  );
}

export function CommandPalette(p: CommandPaletteProps) {
  const inputRef = useRef<HTMLInputElement>(null);
  const keyboard = useModalStack()?.keyboard;
  useEffect(() => {
    if (!p.open) return;
    inputRef.current?.focus();
    return () => keyboard?.giveBack();
  }, [p.open, keyboard]);
  const listShown = p.open && p.isCommandMode && p.filtered.length > 0;

  return (
    // Presses inside the palette never reach the title area, so they never move the window.
    <div className="relative" onMouseDown={(e) => e.stopPropagation()}>
      {!p.open ? (
        <button
          type="button"
          data-command-palette=""
          className="flex cursor-pointer items-center gap-1 rounded-md border border-(--border-default) bg-(--bg-palette) px-8 py-1 text-xs text-(--text-tertiary)"
          onClick={p.onToggle}
        >
          <Search size={12} /> 검색 또는 명령 실행...
        </button>
      ) : (
        <input
          ref={inputRef}
          data-command-palette=""
          role="combobox"
          aria-controls="command-palette-list"
          aria-expanded={listShown ? true : undefined}
          aria-activedescendant={listShown ? `palette-item-${p.selectedIndex}` : undefined}
          className="w-64 rounded-md border border-(--brand-accent) bg-(--bg-palette) px-3 py-1 text-xs text-(--text-primary) outline-none"
          placeholder="> 명령 실행 또는 검색..."
          value={p.query}
          onChange={(e) => p.onQueryChange(e.target.value)}
          onKeyDown={(e) => {
            if (e.key === 'Escape') {
              p.onClose();
            } else if (e.key === 'ArrowDown' || e.key === 'ArrowUp') {
              e.preventDefault();
              p.onMoveSelection(e.key === 'ArrowDown' ? 'down' : 'up');
            } else if (e.key === 'Enter') {
              if (p.isCommandMode) {
                const chosen = p.filtered[p.selectedIndex];
                if (chosen) p.onExecute(chosen);
              } else if (p.searchQuery) {
                p.onTerminalSearch(p.searchQuery);
              }
            }
          }}
        />
      )}
      {listShown && (
        <div
          id="command-palette-list"
          role="listbox"
          className="absolute top-full left-0 z-50 mt-1 max-h-60 w-80 overflow-y-auto rounded-md border border-(--border-menu) bg-(--bg-menu) py-1 shadow-lg"
        >
          {p.filtered.map((c, i) => (
            <Result
              key={c.id}
              command={c}
              index={i}
              selected={i === p.selectedIndex}
              onExecute={() => p.onExecute(c)}
            />
          ))}
        </div>
      )}
    </div>
  );
}
