import { ChevronDown, ChevronUp, X } from 'lucide-react';
import { useEffect, useRef, useState } from 'react';
import type { SearchResultCount } from '../../emulator/types';

export interface TerminalSearchBarProps {
  onFindNext: (query: string) => void;
  onFindPrevious: (query: string) => void;
  onClose: () => void;
  resultCount: SearchResultCount | null;
}

export function TerminalSearchBar({
  onFindNext,
  onFindPrevious,
  onClose,
  resultCount,
}: TerminalSearchBarProps) {
  const [query, setQuery] = useState('');
  const inputRef = useRef<HTMLInputElement>(null);
  useEffect(() => inputRef.current?.focus(), []);

  let counter: React.ReactNode = <span style={{ color: 'transparent' }}>&nbsp;</span>;
  if (query && resultCount) {
    counter =
      resultCount.resultCount > 0 ? (
        <span className="text-(--text-tertiary)">
          {resultCount.resultIndex}/{resultCount.resultCount}
        </span>
      ) : (
        <span className="text-(--status-danger)">0/0</span>
      );
  }

  const btn =
    'flex cursor-pointer items-center justify-center rounded bg-transparent p-0.5 text-(--text-tertiary) hover:text-(--text-primary)';
  return (
    <div
      data-terminal-search
      className="absolute top-2 right-4 z-20 flex items-center gap-1 rounded-md border border-(--border-default) bg-(--bg-surface-elevated) px-2 py-1"
      style={{ boxShadow: 'var(--shadow-md)' }}
    >
      <input
        ref={inputRef}
        value={query}
        placeholder="검색..."
        className="w-48 bg-transparent text-xs text-(--text-primary) outline-none placeholder:text-(--text-tertiary)"
        onChange={(e) => {
          setQuery(e.target.value);
          if (e.target.value) onFindNext(e.target.value);
        }}
        onKeyDown={(e) => {
          e.stopPropagation();
          if (e.key === 'Escape') {
            e.preventDefault();
            onClose();
          } else if (e.key === 'Enter') {
            e.preventDefault();
            if (e.shiftKey) onFindPrevious(query);
            else onFindNext(query);
          }
        }}
      />
      <span data-search-count className="w-10 text-right text-[10px]">
        {counter}
      </span>
      <button
        type="button"
        className={btn}
        title="이전 (Shift+Enter)"
        onClick={() => query && onFindPrevious(query)}
      >
        <ChevronUp size={14} />
      </button>
      <button
        type="button"
        className={btn}
        title="다음 (Enter)"
        onClick={() => query && onFindNext(query)}
      >
        <ChevronDown size={14} />
      </button>
      <button type="button" className={btn} title="닫기 (Esc)" onClick={onClose}>
        <X size={14} />
      </button>
    </div>
  );
}
