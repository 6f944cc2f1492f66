import { useEffect, useRef, useState, type RefObject } from 'react';
import { useLatest } from '../../shared/useLatest';
import { ratioAt } from './split';

export function SplitPaneHeader({
  text,
  isFocused,
  onSessionChange,
}: {
  text: string;
  isFocused: boolean;
  onSessionChange?: () => void;
}) {
  const changeable = !!onSessionChange;
  return (
    <div
      data-split-header=""
      className="flex h-5 shrink-0 items-center border-b bg-(--bg-titlebar) px-2"
      style={{ borderBottomColor: isFocused ? 'var(--brand-accent)' : 'transparent' }}
    >
      <button
        type="button"
        tabIndex={changeable ? 0 : -1}
        aria-label={`${changeable ? '세션 변경' : '현재 세션'}: ${text}`}
        className="flex min-w-0 items-center gap-1 border-0 bg-transparent p-0 text-[10px] text-(--text-primary)"
        style={{ opacity: isFocused ? 1 : 0.5, cursor: changeable ? 'pointer' : 'default' }}
        onClick={onSessionChange}
      >
        <span className="truncate">{text}</span>
        {changeable && (
          <span aria-hidden="true" className="text-[8px] opacity-70">
            ▾
          </span>
        )}
      </button>
    </div>
  );
}

export function SplitDivider({
  onRatioChange,
  containerRef,
}: {
  onRatioChange: (ratio: number) => void;
  containerRef: RefObject<HTMLElement | null>;
}) {
  const [hover, setHover] = useState(false);
  const [dragging, setDragging] = useState(false);
  const onRatio = useLatest(onRatioChange);
  const stopRef = useRef<(() => void) | null>(null);
  useEffect(() => () => stopRef.current?.(), []);

  const onMouseDown = (e: React.MouseEvent) => {
    e.preventDefault();
    const body = document.body;
    const prevCursor = body.style.cursor;
    const prevSelect = body.style.userSelect;
    body.style.cursor = 'col-resize';
    body.style.userSelect = 'none';
    setDragging(true);
    const move = (ev: MouseEvent) => {
      const box = containerRef.current?.getBoundingClientRect();
      if (box) onRatio.current(ratioAt(ev.clientX, box.left, box.width));
    };
    const stop = () => {
      document.removeEventListener('mousemove', move);
      document.removeEventListener('mouseup', stop);
      body.style.cursor = prevCursor;
      body.style.userSelect = prevSelect;
      stopRef.current = null;
      setDragging(false);
    };
    stopRef.current = stop;
    document.addEventListener('mousemove', move);
    document.addEventListener('mouseup', stop);
  };

  return (
    <div
      data-split-divider=""
      className="h-full w-1 shrink-0 cursor-col-resize"
      style={{ background: hover || dragging ? 'var(--brand-accent)' : 'var(--border-default)' }}
      onMouseEnter={() => setHover(true)}
      onMouseLeave={() => setHover(false)}
      onMouseDown={onMouseDown}
    />
  );
}

export function SessionPickerPopup({
  sessions,
  onSelect,
  onCancel,
}: {
  sessions: { id: string; label: string }[];
  onSelect: (sessionId: string) => void;
  onCancel: () => void;
}) {
  const ref = useRef<HTMLDivElement>(null);
  const cancel = useLatest(onCancel);
  useEffect(() => {
    ref.current?.focus();
    const onKey = (e: KeyboardEvent) => {
      if (e.key === 'Escape') cancel.current();
    };
    const onDown = (e: MouseEvent) => {
      if (e.target instanceof Node && ref.current?.contains(e.target)) return;
      cancel.current();
    };
    document.addEventListener('keydown', onKey);
    document.addEventListener('mousedown', onDown);
    return () => {
      document.removeEventListener('keydown', onKey);
      document.removeEventListener('mousedown', onDown);
    };
  }, [cancel]);

  return (
    <div
      ref={ref}
      role="listbox"
      aria-label="세션 선택"
      tabIndex={-1}
      className="absolute top-2 left-1/2 z-50 max-w-[280px] min-w-[180px] -translate-x-1/2 rounded-md border border-(--border-default) bg-(--bg-menu) py-1 shadow-lg outline-none"
    >
      <div className="px-3 py-1 text-[10px] text-(--text-tertiary) uppercase">세션 선택</div>
      {sessions.length === 0 ? (
        <div className="px-3 py-1.5 text-xs text-(--text-tertiary)">선택 가능한 세션 없음</div>
      ) : (
        sessions.map((s) => (
          <button
            key={s.id}
            type="button"
            role="option"
            aria-selected={false}
            className="block w-full cursor-pointer truncate border-0 bg-transparent px-3 py-1.5 text-left text-xs text-(--text-primary) hover:bg-(--bg-menu-item-hover)"
            onClick={() => onSelect(s.id)}
          >
            {s.label}
          </button>
        ))
      )}
    </div>
  );
}
