import { useCallback, useEffect, useRef, useState, type MutableRefObject } from 'react';
import * as api from '../../api';
import { useTerminal, type SerializeFn } from './useTerminal';
import type { TerminalSize } from '../../emulator/types';
import type { AppSettings } from '../../lib/settings';
import { shellWordForPath } from '../../lib/shellWord';
import { ContextMenu, type ContextMenuItem } from './ContextMenu';
import { TerminalSearchBar } from './TerminalSearchBar';

export interface TerminalViewProps {
  sessionId?: string;
  settings?: AppSettings;
  onResize?: (size: TerminalSize) => void;
  externalSearchQuery?: string;
  active?: boolean;
  serializeRef?: MutableRefObject<SerializeFn | null | undefined>;
  initialData?: string;
  onCwdChange?: (path: string) => void;
  sessionKind?: string;
}

const LEFT_PADDING_PX = 4;

function extensionOf(type: string): string {
  return type.slice(type.indexOf('/') + 1) || 'png';
}

/**
 * Dropped paths typed at a local shell's prompt, each as one word every login shell reads as
 * that name; a name no such word can hold is left out rather than typed as code.
 */
function typeWords(sessionId: string, paths: string[]): void {
  const words = paths.map(shellWordForPath).filter((w): w is string => w !== null);
  if (words.length > 0) api.sessionWrite(sessionId, words.join(' ')).catch(() => {});
}

function uploadName(path: string): string {
  return path.slice(path.lastIndexOf('\\') + 1) || path.slice(path.lastIndexOf('/') + 1) || 'file';
}

/**
 * The clipboard's text for a paste that came without a paste event (the context menu). The
 * program reads it in the desktop window, where the web view gives a page only what the page
 * itself copied; in a browser (serve mode) the program has no clipboard and the browser's is read.
 */
async function clipboardText(): Promise<string> {
  try {
    return await api.getClipboardText();
  } catch {
    return (await navigator.clipboard?.readText()) ?? '';
  }
}

export function TerminalView({
  sessionId,
  settings,
  onResize,
  externalSearchQuery,
  active = true,
  serializeRef,
  initialData,
  onCwdChange,
  sessionKind,
}: TerminalViewProps) {
  const t = useTerminal(sessionId, settings, active, initialData, onCwdChange);
  const { terminalRef, controllerRef } = t;
  const termOf = useCallback(() => controllerRef.current?.terminal ?? null, [controllerRef]);
  const outerRef = useRef<HTMLDivElement>(null);
  const [dragOver, setDragOver] = useState(false);
  const [menu, setMenu] = useState<{
    x: number;
    y: number;
    selection: string;
    hasSelection: boolean;
  } | null>(null);

  // ---- size report ----
  useEffect(() => {
    if (onResize && t.terminalSize) onResize(t.terminalSize);
  }, [onResize, t.terminalSize]);

  // ---- serialize handle ----
  useEffect(() => {
    if (!serializeRef) return;
    serializeRef.current = t.serializeBuffer;
    return () => {
      serializeRef.current = null;
    };
  }, [serializeRef, t.serializeBuffer]);

  // ---- Ctrl+F opens this view's search while it is the visible one ----
  const { openSearch, findNext } = t;
  useEffect(() => {
    if (!active) return;
    const onKey = (e: KeyboardEvent) => {
      if (e.ctrlKey && !e.shiftKey && e.key === 'f') {
        e.preventDefault();
        e.stopPropagation();
        openSearch();
      }
    };
    window.addEventListener('keydown', onKey, true);
    return () => window.removeEventListener('keydown', onKey, true);
  }, [active, openSearch]);

  useEffect(() => {
    if (!externalSearchQuery) return;
    openSearch();
    findNext(externalSearchQuery);
  }, [externalSearchQuery, openSearch, findNext]);

  // ---- paste: images and files become uploads, text goes to the emulator ----
  useEffect(() => {
    const outer = outerRef.current;
    if (!outer || !sessionId) return;
    const onPaste = (e: ClipboardEvent) => {
      // The find box and anything else laid over the emulator paste as usual.
      if (!(e.target instanceof Node) || !terminalRef.current?.contains(e.target)) return;
      e.preventDefault();
      e.stopPropagation();
      const data = e.clipboardData;
      const images: File[] = [];
      for (const item of Array.from(data?.items ?? [])) {
        if (!item.type.startsWith('image/')) continue;
        const f = item.getAsFile();
        if (f) images.push(f);
      }
      const files = Array.from(data?.files ?? []);
      // What the clipboard holds, from any program, comes with the event.
      const text = data?.getData('text/plain') ?? '';
      void (async () => {
        try {
          if (images.length > 0) {
            for (let i = 0; i < images.length; i++) {
              const ext = extensionOf(images[i].type);
              await api.uploadBlob(sessionId, images[i], `paste-${Date.now()}-${i}.${ext}`);
            }
            return;
          }
          if (files.length > 0) {
            try {
              const paths = await api.getClipboardFiles();
              if (paths.length > 0) {
                for (const p of paths) await api.uploadFile(sessionId, p, uploadName(p));
                return;
              }
            } catch {
              /* fall back to the pasted contents */
            }
            for (const f of files) await api.uploadBlob(sessionId, f, f.name);
            return;
          }
          if (text) {
            termOf()?.paste(text);
            return;
          }
          try {
            const items = await navigator.clipboard.read();
            for (const item of items) {
              const type = item.types.find((ty) => ty.startsWith('image/'));
              if (!type) continue;
              const blob = await item.getType(type);
              await api.uploadBlob(sessionId, blob, `paste-${Date.now()}.${extensionOf(type)}`);
              return;
            }
          } catch {
            /* no rich clipboard: try text */
          }
          const read = await clipboardText();
          if (read) termOf()?.paste(read);
        } catch {
          /* clipboard and upload failures end this paste quietly */
        }
      })();
    };
    outer.addEventListener('paste', onPaste, true);
    return () => outer.removeEventListener('paste', onPaste, true);
  }, [sessionId, terminalRef, termOf]);

  // ---- drop: local shells get the paths typed, remote sessions get uploads ----
  const onDrop = useCallback(
    async (e: React.DragEvent) => {
      e.preventDefault();
      e.stopPropagation();
      setDragOver(false);
      if (!sessionId) return;
      const files = Array.from(e.dataTransfer?.files ?? []);
      if (sessionKind === 'local') {
        try {
          const paths = await api.getClipboardFiles();
          if (paths.length > 0) {
            typeWords(sessionId, paths);
            return;
          }
        } catch {
          /* type the names instead */
        }
        typeWords(
          sessionId,
          files.map((f) => f.name),
        );
        return;
      }
      // One after another, in the order dropped; a large file is handed over in pieces.
      for (const f of files)
        await api
          .uploadBlob(sessionId, f, f.name)
          .catch((err) => console.error('Upload failed:', err));
    },
    [sessionId, sessionKind],
  );

  // ---- context menu ----
  const onContextMenu = (e: React.MouseEvent) => {
    e.preventDefault();
    const term = termOf();
    const el = terminalRef.current;
    if (!term || !el) return;
    const selection = term.getSelection();
    let x = e.clientX;
    let y = e.clientY;
    const pos = term.getSelectionPosition();
    if (selection && pos) {
      const firstVisible = term.buffer.active.viewportY;
      const endRow = pos.end.y; // buffer row, counted from the top of the scrollback
      if (endRow - firstVisible >= 0 && endRow - firstVisible < term.rows) {
        const r = el.getBoundingClientRect();
        x = r.left + LEFT_PADDING_PX + pos.end.x * ((r.width - LEFT_PADDING_PX) / term.cols);
        y = r.top + (endRow - firstVisible + 1) * (r.height / term.rows);
      }
    }
    setMenu({ x, y, selection, hasSelection: !!selection || term.hasSelection() });
  };

  const closeMenu = useCallback(() => {
    setMenu(null);
    if (!t.searchOpen) controllerRef.current?.terminal.focus();
  }, [t.searchOpen, controllerRef]);

  if (!sessionId) {
    return (
      <div className="flex h-full w-full items-center justify-center bg-(--bg-terminal) text-(--text-tertiary)">
        Select or create a session to start
      </div>
    );
  }

  const hasSelection = !!menu?.hasSelection;
  const menuItems: ContextMenuItem[] = [
    {
      label: hasSelection ? '복사' : '복사 (Shift+드래그로 선택)',
      shortcut: 'Ctrl+C',
      action: () => {
        const text = menu?.selection || termOf()?.getSelection() || '';
        if (text) navigator.clipboard?.writeText(text).catch(() => {});
      },
    },
    {
      label: '붙여넣기',
      shortcut: 'Ctrl+V',
      action: () => {
        clipboardText()
          .then((text) => text && termOf()?.paste(text))
          .catch(() => {});
      },
    },
    { label: '', action: () => {}, separator: true },
    { label: '모두 선택', shortcut: 'Ctrl+A', action: () => termOf()?.selectAll() },
    { label: '검색', shortcut: 'Ctrl+F', action: () => t.openSearch() },
    { label: '', action: () => {}, separator: true },
    { label: '화면 지우기', action: () => termOf()?.clear() },
  ];

  return (
    <div
      ref={outerRef}
      data-terminal-view={sessionId}
      className="relative h-full w-full"
      onDragOver={(e) => {
        e.preventDefault();
        e.stopPropagation();
        setDragOver(true);
      }}
      onDragLeave={(e) => {
        e.preventDefault();
        e.stopPropagation();
        setDragOver(false);
      }}
      onDrop={onDrop}
      onContextMenu={onContextMenu}
      onMouseDownCapture={(e) => {
        // Keep a right-click from touching the selection the menu acts on.
        if (e.button === 2) e.stopPropagation();
      }}
    >
      {t.searchOpen && (
        <TerminalSearchBar
          onFindNext={t.findNext}
          onFindPrevious={t.findPrevious}
          onClose={t.closeSearch}
          resultCount={t.searchResultCount}
        />
      )}
      <div ref={terminalRef} className="h-full w-full bg-(--bg-terminal) pl-1" />
      {menu && <ContextMenu x={menu.x} y={menu.y} items={menuItems} onClose={closeMenu} />}
      {dragOver && (
        <div
          className="pointer-events-none absolute inset-0 flex items-center justify-center rounded-md"
          style={{
            background: 'rgba(0, 196, 180, 0.15)',
            border: '2px dashed var(--brand-accent, #00C4B4)',
          }}
        >
          <span style={{ color: 'var(--brand-accent, #00C4B4)', fontSize: 16, fontWeight: 600 }}>
            파일을 여기에 놓으세요
          </span>
        </div>
      )}
    </div>
  );
}
