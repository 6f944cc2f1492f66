import { FitAddon } from '@xterm/addon-fit';
import { SearchAddon } from '@xterm/addon-search';
import { SerializeAddon } from '@xterm/addon-serialize';
import { Unicode11Addon } from '@xterm/addon-unicode11';
import { WebglAddon } from '@xterm/addon-webgl';
import { Terminal } from '@xterm/xterm';
import { useCallback, useEffect, useRef, useState } from 'react';
import * as api from '../api';
import { parseOsc7 } from '../lib/osc7';
import { countMatches, nextPosition, previousPosition } from '../lib/search';
import { terminalThemeFor, type AppSettings } from '../lib/settings';
import { OutputPump } from '../lib/outputPump';
import { splitUtf8Chunk } from '../lib/utf8Carry';
import { installMacInput } from './macInput';
import { isMac } from './platform';

export const FALLBACK_FONT_FAMILY = "'JetBrains Mono', 'Cascadia Mono', 'Consolas', monospace";
const FONT_PROBE_TEXT = '가나다0O1l';
const REFIT_DELAYS_MS = [100, 300, 800];
const FIRST_RESIZE_MS = 200;
const OBSERVER_DEBOUNCE_MS = 50;
const OBSERVER_THRESHOLD_PX = 3;
const FIT_RETRIES = 5;
const MIN_FIT_WIDTH_PX = 100;

export interface TerminalSize {
  cols: number;
  rows: number;
}

export interface SearchResultCount {
  resultIndex: number;
  resultCount: number;
}

/** Test harnesses may set this before the page loads to watch emulators as they are created. */
interface TerminalHooks {
  onTerminal?: (sessionId: string, term: Terminal) => void;
}
declare global {
  interface Window {
    __nuvrelTerminalHooks?: TerminalHooks;
  }
}

const OPTION_KEYS = [
  'terminalFontSize',
  'terminalFontFamily',
  'cursorBlink',
  'cursorStyle',
  'scrollback',
  'theme',
] as const;

function sameTerminalOptions(a: AppSettings | undefined, b: AppSettings | undefined): boolean {
  return OPTION_KEYS.every((k) => a?.[k] === b?.[k]);
}

function firstFontFamily(list: string): string {
  return list.split(',')[0].trim().replace(/['"]/g, '');
}

function bufferLines(term: Terminal): string[] {
  const buf = term.buffer.active;
  const lines: string[] = [];
  for (let i = 0; i < buf.length; i++) lines.push(buf.getLine(i)?.translateToString(true) ?? '');
  return lines;
}

export function useTerminal(
  sessionId: string | undefined,
  settings: AppSettings | undefined,
  active = true,
  initialData?: string,
  onCwdChange?: (path: string) => void,
) {
  const terminalRef = useRef<HTMLDivElement | null>(null);
  const xtermRef = useRef<Terminal | null>(null);
  const fitAddonRef = useRef<FitAddon | null>(null);
  const searchAddonRef = useRef<SearchAddon | null>(null);
  const serializeAddonRef = useRef<SerializeAddon | null>(null);
  const webglAddonRef = useRef<WebglAddon | null>(null);

  const [searchOpen, setSearchOpen] = useState(false);
  const [searchResultCount, setSearchResultCount] = useState<SearchResultCount | null>(null);
  const searchCounter = useRef(0);
  const [terminalSize, setTerminalSize] = useState<TerminalSize | null>(null);

  const activeRef = useRef(active);
  activeRef.current = active;
  const settingsRef = useRef(settings);
  settingsRef.current = settings;
  const onCwdRef = useRef(onCwdChange);
  onCwdRef.current = onCwdChange;
  const initialDataRef = useRef(initialData);
  const appliedSettings = useRef(settings);
  const rendererTimer = useRef<number | undefined>(undefined);

  // ---- creation and teardown ----
  useEffect(() => {
    const container = terminalRef.current;
    if (!container || !sessionId) return;
    const s = settingsRef.current;
    const term = new Terminal({
      cursorBlink: s?.cursorBlink ?? true,
      cursorStyle: s?.cursorStyle ?? 'block',
      fontSize: s?.terminalFontSize ?? 14,
      fontFamily: s?.terminalFontFamily ?? FALLBACK_FONT_FAMILY,
      scrollback: s?.scrollback ?? 5000,
      theme: terminalThemeFor(s?.theme),
      allowProposedApi: true,
    });
    const fit = new FitAddon();
    const search = new SearchAddon();
    const serialize = new SerializeAddon();
    term.loadAddon(fit);
    term.loadAddon(search);
    term.loadAddon(serialize);
    term.open(container);
    xtermRef.current = term;
    fitAddonRef.current = fit;
    searchAddonRef.current = search;
    serializeAddonRef.current = serialize;
    appliedSettings.current = s;

    let disposed = false;
    const timers = new Set<number>();
    const frames = new Set<number>();
    const later = (fn: () => void, ms: number) => {
      const t = window.setTimeout(() => {
        timers.delete(t);
        if (!disposed) fn();
      }, ms);
      timers.add(t);
    };
    const nextFrame = (fn: () => void) => {
      const f = window.requestAnimationFrame(() => {
        frames.delete(f);
        if (!disposed) fn();
      });
      frames.add(f);
    };
    const sendResize = (cols: number, rows: number) => {
      api.sessionResize(sessionId, cols, rows).catch(() => {});
    };

    // Paths that fit and then report the size themselves keep the emulator's
    // own resize report quiet, so one change reaches the core once.
    let quiet = 0;
    const quietFit = () => {
      quiet++;
      try {
        fit.fit();
      } catch {
        /* not laid out yet */
      } finally {
        quiet--;
      }
    };
    const fitWithRetries = (retries: number, done?: () => void) => {
      if (container.clientWidth < MIN_FIT_WIDTH_PX && retries > 0) {
        nextFrame(() => fitWithRetries(retries - 1, done));
        return;
      }
      quietFit();
      done?.();
    };

    term.parser.registerOscHandler(7, (data) => {
      const path = parseOsc7(data);
      if (path) onCwdRef.current?.(path);
      return true;
    });

    try {
      term.loadAddon(new Unicode11Addon());
      term.unicode.activeVersion = '11';
    } catch {
      /* default width tables */
    }

    if (initialDataRef.current) {
      term.write(initialDataRef.current);
      initialDataRef.current = undefined;
    }

    window.__nuvrelTerminalHooks?.onTerminal?.(sessionId, term);

    // ---- start: renderer and first fits once the font is usable ----
    const startup = { cols: 0, rows: 0 };
    const start = () => {
      if (disposed) return;
      try {
        const webgl = new WebglAddon();
        webgl.onContextLoss(() => {
          webgl.dispose();
          if (webglAddonRef.current === webgl) webglAddonRef.current = null;
        });
        term.loadAddon(webgl);
        webglAddonRef.current = webgl;
      } catch {
        webglAddonRef.current = null;
      }
      nextFrame(() =>
        nextFrame(() => {
          const refit = () =>
            fitWithRetries(FIT_RETRIES, () => {
              if (term.cols !== startup.cols || term.rows !== startup.rows) {
                startup.cols = term.cols;
                startup.rows = term.rows;
                setTerminalSize({ cols: term.cols, rows: term.rows });
                sendResize(term.cols, term.rows);
              }
            });
          fitWithRetries(FIT_RETRIES);
          term.focus();
          for (const ms of REFIT_DELAYS_MS) later(refit, ms);
        }),
      );
    };
    const family = firstFontFamily(s?.terminalFontFamily ?? FALLBACK_FONT_FAMILY);
    const probe = `16px "${family}"`;
    let fontPending = false;
    try {
      fontPending = !!family && !!document.fonts && !document.fonts.check(probe, FONT_PROBE_TEXT);
    } catch {
      fontPending = false;
    }
    if (fontPending) document.fonts.load(probe, FONT_PROBE_TEXT).then(start, start);
    else start();

    // The first size goes out even when nothing changed: the core may have guessed.
    later(() => {
      setTerminalSize({ cols: term.cols, rows: term.rows });
      sendResize(term.cols, term.rows);
    }, FIRST_RESIZE_MS);

    // ---- input ----
    const macInput = isMac ? installMacInput(term, container) : null;
    const onData = term.onData((data) => {
      api.sessionWrite(sessionId, data).catch(() => {});
    });

    // ---- size ----
    const onResize = term.onResize(({ cols, rows }) => {
      if (!activeRef.current || quiet > 0) return;
      setTerminalSize({ cols, rows });
      sendResize(cols, rows);
    });
    const onClick = () => {
      if (!activeRef.current) return;
      quietFit();
      sendResize(term.cols, term.rows);
    };
    container.addEventListener('click', onClick);

    const observed = { width: 0, height: 0 };
    const sent = { cols: 0, rows: 0 };
    let debounce: number | undefined;
    const observer = new ResizeObserver(() => {
      if (!activeRef.current) return;
      const width = container.clientWidth;
      const height = container.clientHeight;
      if (
        Math.abs(width - observed.width) < OBSERVER_THRESHOLD_PX &&
        Math.abs(height - observed.height) < OBSERVER_THRESHOLD_PX
      )
        return;
      observed.width = width;
      observed.height = height;
      window.clearTimeout(debounce);
      debounce = window.setTimeout(() => {
        if (disposed) return;
        quietFit();
        if (term.cols !== sent.cols || term.rows !== sent.rows) {
          sent.cols = term.cols;
          sent.rows = term.rows;
          setTerminalSize({ cols: term.cols, rows: term.rows });
          sendResize(term.cols, term.rows);
        }
      }, OBSERVER_DEBOUNCE_MS);
    });
    observer.observe(container);
    if (container.parentElement) observer.observe(container.parentElement);

    // ---- output ----
    let carry: Uint8Array = new Uint8Array(0);
    const pump = new OutputPump((data, done) => term.write(data, done));
    const output = api.onSessionOutput((ev) => {
      if (disposed || ev.session_id !== sessionId) return;
      const split = splitUtf8Chunk(carry, ev.data);
      carry = split.carry;
      if (split.write) pump.push(split.write);
    });

    return () => {
      disposed = true;
      container.removeEventListener('click', onClick);
      macInput?.dispose();
      for (const t of timers) window.clearTimeout(t);
      for (const f of frames) window.cancelAnimationFrame(f);
      window.clearTimeout(debounce);
      observer.disconnect();
      api.releaseAll([output]);
      pump.close();
      onData.dispose();
      onResize.dispose();
      for (const ref of [webglAddonRef, serializeAddonRef, searchAddonRef]) {
        try {
          ref.current?.dispose();
        } catch {
          /* already gone with a lost context */
        }
        ref.current = null;
      }
      fitAddonRef.current = null;
      term.dispose();
      xtermRef.current = null;
      carry = new Uint8Array(0);
      setSearchOpen(false);
    };
  }, [sessionId]);

  // ---- settings changes (active view only) ----
  useEffect(() => {
    const term = xtermRef.current;
    if (!active || !term || !settings) return;
    if (sameTerminalOptions(appliedSettings.current, settings)) return;
    appliedSettings.current = settings;
    term.options.fontSize = settings.terminalFontSize;
    term.options.cursorBlink = settings.cursorBlink;
    term.options.cursorStyle = settings.cursorStyle;
    term.options.scrollback = settings.scrollback;
    term.options.theme = terminalThemeFor(settings.theme);

    const dropRenderer = () => {
      try {
        webglAddonRef.current?.dispose();
      } catch {
        /* ignore */
      }
      webglAddonRef.current = null;
    };
    const refitAll = () => {
      try {
        fitAddonRef.current?.fit();
      } catch {
        /* ignore */
      }
      term.refresh(0, term.rows - 1);
    };
    window.clearTimeout(rendererTimer.current);
    dropRenderer();
    const fontChanged = settings.terminalFontFamily !== term.options.fontFamily;
    if (fontChanged) term.options.fontFamily = settings.terminalFontFamily;
    refitAll();
    // The renderer's glyph atlas is rebuilt once the new options have settled.
    rendererTimer.current = window.setTimeout(
      () => {
        rendererTimer.current = undefined;
        if (xtermRef.current !== term) return;
        try {
          const webgl = new WebglAddon();
          webgl.onContextLoss(() => webgl.dispose());
          term.loadAddon(webgl);
          webglAddonRef.current = webgl;
        } catch {
          /* stays on the default renderer */
        }
        refitAll();
      },
      fontChanged ? 1000 : 200,
    );
  }, [settings, active]);
  useEffect(() => () => window.clearTimeout(rendererTimer.current), []);

  // ---- search ----
  const runSearch = useCallback((query: string, forward: boolean) => {
    const term = xtermRef.current;
    const search = searchAddonRef.current;
    if (!term || !search) {
      searchCounter.current = 0;
      setSearchResultCount({ resultIndex: 0, resultCount: 0 });
      return;
    }
    if (query) {
      if (forward) search.findNext(query, { caseSensitive: false, regex: false });
      else search.findPrevious(query, { caseSensitive: false, regex: false });
    }
    const count = countMatches(bufferLines(term), query);
    searchCounter.current = forward
      ? nextPosition(searchCounter.current, count)
      : previousPosition(searchCounter.current, count);
    setSearchResultCount({ resultIndex: searchCounter.current, resultCount: count });
  }, []);

  const findNext = useCallback((query: string) => runSearch(query, true), [runSearch]);
  const findPrevious = useCallback((query: string) => runSearch(query, false), [runSearch]);
  const openSearch = useCallback(() => setSearchOpen(true), []);
  const closeSearch = useCallback(() => {
    searchAddonRef.current?.clearDecorations();
    setSearchOpen(false);
    setSearchResultCount(null);
    xtermRef.current?.focus();
  }, []);

  const serializeBuffer = useCallback((): string | undefined => {
    try {
      return serializeAddonRef.current?.serialize();
    } catch {
      return undefined;
    }
  }, []);

  return {
    terminalRef,
    xtermRef,
    fitAddonRef,
    searchOpen,
    openSearch,
    closeSearch,
    findNext,
    findPrevious,
    terminalSize,
    searchResultCount,
    serializeBuffer,
  };
}
