import { File, FileCode, FileText, FileType, Image, Settings } from 'lucide-react';
import { useEffect, useRef, useState, type RefObject } from 'react';
import { useTabDrag } from './useTabDrag';
import type { Tab } from '../../lib/tabModel';
import { TabDragGhost } from './TabDragGhost';

const HIGHLIGHT_MS = 1200;

export interface TabBarProps {
  tabs: Tab[];
  activeTabId: string | null;
  onSelect: (id: string) => void;
  onClose: (id: string) => void;
  onRename: (id: string, text: string) => void;
  onTearOff?: (id: string, screen: { x: number; y: number }) => void;
  tabBarRef?: RefObject<HTMLDivElement | null>;
}

export function TabIcon({ tab, color }: { tab: Tab; color: string }) {
  const props = { size: 12, style: { color }, className: 'shrink-0' };
  if (tab.data.type === 'settings') return <Settings {...props} />;
  if (tab.data.type !== 'file-viewer') return null;
  switch (tab.data.fileType) {
    case 'image':
    case 'svg':
      return <Image {...props} />;
    case 'markdown':
      return <FileText {...props} />;
    case 'pdf':
      return <FileType {...props} />;
    case 'text':
      return <FileCode {...props} />;
    default:
      return <File {...props} />;
  }
}

/** Scrolls the strip by the least that shows the whole tab and the strip's spacing beside it. */
function showInStrip(strip: HTMLElement, tab: HTMLElement): void {
  const s = strip.getBoundingClientRect();
  const t = tab.getBoundingClientRect();
  const pad = parseFloat(getComputedStyle(strip).paddingLeft) || 0;
  const left = t.left - pad;
  const right = t.right + pad;
  if (left < s.left) strip.scrollLeft -= s.left - left;
  else if (right > s.right) strip.scrollLeft += Math.min(right - s.right, left - s.left);
}

const LINE_PX = 32;

/**
 * A strip wider than the bar: the active tab is scrolled into view whenever it or the number of
 * tabs changes (a click, Ctrl+Tab, a new tab), and the mouse wheel scrolls the strip sideways.
 */
function useScrollingStrip(
  strip: RefObject<HTMLDivElement | null>,
  tabs: Tab[],
  activeTabId: string | null,
) {
  const count = tabs.length;
  useEffect(() => {
    const el = strip.current;
    if (!el || activeTabId === null) return;
    const tab = [...el.querySelectorAll<HTMLElement>('[data-tab-id]')].find(
      (t) => t.dataset.tabId === activeTabId,
    );
    if (tab) showInStrip(el, tab);
  }, [strip, activeTabId, count]);
  useEffect(() => {
    const el = strip.current;
    if (!el) return;
    const onWheel = (e: WheelEvent) => {
      const delta = Math.abs(e.deltaX) > Math.abs(e.deltaY) ? e.deltaX : e.deltaY;
      if (delta === 0 || el.scrollWidth <= el.clientWidth) return;
      e.preventDefault();
      el.scrollLeft += e.deltaMode === WheelEvent.DOM_DELTA_LINE ? delta * LINE_PX : delta;
    };
    el.addEventListener('wheel', onWheel, { passive: false });
    return () => el.removeEventListener('wheel', onWheel);
  }, [strip]);
}

/** Highlights the first tab that was not in the previous render, for 1200 ms. */
function useNewTabHighlight(tabs: Tab[]): string | null {
  const seen = useRef<Set<string> | null>(null);
  const [highlight, setHighlight] = useState<string | null>(null);
  useEffect(() => {
    const ids = tabs.map((t) => t.id);
    const before = seen.current;
    seen.current = new Set(ids);
    if (!before) return; // the first render brings nothing "new"
    const fresh = ids.find((id) => !before.has(id));
    if (fresh !== undefined) setHighlight(fresh);
  }, [tabs]);
  useEffect(() => {
    if (highlight === null) return;
    const t = window.setTimeout(() => setHighlight(null), HIGHLIGHT_MS);
    return () => window.clearTimeout(t);
  }, [highlight]);
  return highlight;
}

function RenameField({
  initial,
  onDone,
}: {
  initial: string;
  onDone: (text: string | null) => void;
}) {
  const [text, setText] = useState(initial);
  const ref = useRef<HTMLInputElement>(null);
  const done = useRef(false);
  useEffect(() => {
    ref.current?.focus();
    ref.current?.select();
  }, []);
  const finish = (value: string | null) => {
    if (done.current) return;
    done.current = true;
    onDone(value);
  };
  return (
    <input
      ref={ref}
      value={text}
      size={Math.max(1, text.length)}
      className="max-w-[200px] min-w-[60px] bg-transparent text-xs text-(--text-primary) outline-none"
      onChange={(e) => setText(e.target.value)}
      onClick={(e) => e.stopPropagation()}
      onDoubleClick={(e) => e.stopPropagation()}
      onKeyDown={(e) => {
        if (e.key === 'Enter') finish(text);
        else if (e.key === 'Escape') finish(null);
      }}
      onBlur={() => finish(text)}
    />
  );
}

export function TabBar({
  tabs,
  activeTabId,
  onSelect,
  onClose,
  onRename,
  onTearOff,
  tabBarRef,
}: TabBarProps) {
  const ownRef = useRef<HTMLDivElement>(null);
  const stripRef = tabBarRef ?? ownRef;
  const highlight = useNewTabHighlight(tabs);
  useScrollingStrip(stripRef, tabs, activeTabId);
  const [renaming, setRenaming] = useState<string | null>(null);
  // A single tab is never torn off: the main window keeps at least one.
  const { dragState, startDrag } = useTabDrag(stripRef, (id, screen) => {
    if (tabs.length > 1) onTearOff?.(id, screen);
  });
  // The click that ends a drag neither selects nor renames.
  const dragged = useRef(false);
  useEffect(() => {
    if (dragState.draggingTabId !== null) dragged.current = true;
  }, [dragState.draggingTabId]);
  const afterDrag = () => {
    if (!dragged.current) return false;
    dragged.current = false;
    return true;
  };
  const ghostTab =
    dragState.draggingTabId !== null && dragState.currentPosition
      ? tabs.find((t) => t.id === dragState.draggingTabId)
      : undefined;

  return (
    <div
      ref={stripRef}
      role="tablist"
      className="flex h-9 items-end gap-0.5 overflow-x-auto overflow-y-hidden px-1"
    >
      {tabs.map((tab) => {
        const active = tab.id === activeTabId;
        const label = tab.customLabel || tab.label;
        const background =
          tab.id === highlight
            ? 'var(--brand-accent-dimmed, rgba(0, 122, 204, 0.2))'
            : active
              ? 'var(--bg-surface-elevated)'
              : 'transparent';
        return (
          <div
            key={tab.id}
            role="tab"
            aria-selected={active}
            data-tab-id={tab.id}
            className="flex h-7 shrink-0 cursor-pointer items-center gap-1 rounded-t-md border-b-2 px-3 text-xs select-none"
            style={{
              background,
              transition: 'background 0.3s',
              color: active ? 'var(--text-primary)' : 'var(--text-tertiary)',
              borderBottomColor: active ? 'var(--brand-accent)' : 'transparent',
              opacity: dragState.draggingTabId === tab.id ? 0.4 : 1,
            }}
            onMouseDown={(e) => {
              dragged.current = false;
              if (renaming === tab.id) return;
              if (e.target instanceof Element && e.target.closest('button, [data-tab-close]'))
                return;
              startDrag(tab.id, e);
            }}
            onClick={() => {
              if (!afterDrag()) onSelect(tab.id);
            }}
            onDoubleClick={() => {
              if (!afterDrag() && dragState.draggingTabId === null) setRenaming(tab.id);
            }}
          >
            {tab.type !== 'terminal' && (
              <TabIcon tab={tab} color={active ? 'var(--brand-accent)' : 'var(--text-tertiary)'} />
            )}
            {tab.dirty && <span className="text-[10px] text-(--brand-accent)">●</span>}
            {renaming === tab.id ? (
              <RenameField
                initial={label}
                onDone={(text) => {
                  setRenaming(null);
                  const trimmed = text?.trim();
                  if (trimmed) onRename(tab.id, trimmed);
                }}
              />
            ) : (
              <span className="max-w-32 truncate">{label}</span>
            )}
            {tab.closable && (
              // For the mouse only: a button inside the tab would be a control nested in a
              // control; the keyboard closes the tab with Ctrl+W.
              <span
                aria-hidden="true"
                title="탭 닫기"
                data-tab-close=""
                className="ml-1 cursor-pointer bg-transparent p-0 text-xs leading-none text-inherit opacity-50 hover:opacity-100"
                onClick={(e) => {
                  e.stopPropagation();
                  onClose(tab.id);
                }}
              >
                ×
              </span>
            )}
          </div>
        );
      })}
      {ghostTab && dragState.currentPosition && (
        <TabDragGhost
          label={ghostTab.customLabel || ghostTab.label}
          position={dragState.currentPosition}
          isOutside={dragState.isOutsideTabBar}
        />
      )}
    </div>
  );
}
