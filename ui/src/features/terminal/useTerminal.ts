import { useCallback, useEffect, useRef, useState } from 'react';
import type { AppSettings } from '../../lib/settings';
import { sessionOutput } from '../../emulator/outputRouter';
import { TerminalController } from '../../emulator/TerminalController';
import type { SearchResultCount, TerminalSize } from '../../emulator/types';
import { useConnection } from '../../shared/useConnection';
import { useLatest } from '../../shared/useLatest';

/** A view's whole buffer as terminal output, for the window that takes its tab over. */
export type SerializeFn = () => string | undefined;

/**
 * Mounts a terminal controller on the returned container for the session, and hands it the
 * active flag, the settings and the session's output. The emulator itself lives in the
 * controller; this hook keeps only what React renders (search state, size).
 */
export function useTerminal(
  sessionId: string | undefined,
  settings: AppSettings | undefined,
  active = true,
  initialData?: string,
  onCwdChange?: (path: string) => void,
) {
  const terminalRef = useRef<HTMLDivElement | null>(null);
  const controllerRef = useRef<TerminalController | null>(null);
  const [controller, setController] = useState<TerminalController | null>(null);
  const [searchOpen, setSearchOpen] = useState(false);
  const [searchResultCount, setSearchResultCount] = useState<SearchResultCount | null>(null);
  const [terminalSize, setTerminalSize] = useState<TerminalSize | null>(null);

  const activeRef = useLatest(active);
  const settingsRef = useLatest(settings);
  const onCwdRef = useLatest(onCwdChange);
  // The screen handed in belongs to the session it came with. It is kept rather than cleared
  // after use: an emulator created again for that session (a second mount) needs it as well.
  const initial = useRef({ sessionId, data: initialData });
  // A connection that came back after a drop missed output: the emulator is made again and
  // draws the session's recent output, as after a reload.
  const { epoch } = useConnection();

  useEffect(() => {
    const container = terminalRef.current;
    if (!container || !sessionId) return;
    const initialData =
      initial.current.sessionId === sessionId && epoch === 0 ? initial.current.data : undefined;
    const c = new TerminalController(container, {
      sessionId,
      settings: settingsRef.current,
      active: activeRef.current,
      initialData,
    });
    c.onCwdChange = (path) => onCwdRef.current?.(path);
    c.onSize = setTerminalSize;
    // A view handed a screen of its own draws what came after that screen, then live output,
    // not the core's recent output.
    const detach = sessionOutput.attach(
      sessionId,
      (data, onConsumed, replay) => c.write(data, onConsumed, replay),
      {
        replay: initialData === undefined ? true : 'handed',
      },
    );
    controllerRef.current = c;
    setController(c);
    return () => {
      detach();
      c.dispose();
      if (controllerRef.current === c) controllerRef.current = null;
      setController(null);
      setSearchOpen(false);
    };
  }, [sessionId, epoch, activeRef, settingsRef, onCwdRef]);

  useEffect(() => {
    controller?.setActive(active);
  }, [controller, active]);

  useEffect(() => {
    controller?.applySettings(settings);
  }, [controller, settings]);

  const findNext = useCallback((query: string) => {
    const c = controllerRef.current;
    setSearchResultCount(c ? c.findNext(query) : { resultIndex: 0, resultCount: 0 });
  }, []);
  const findPrevious = useCallback((query: string) => {
    const c = controllerRef.current;
    setSearchResultCount(c ? c.findPrevious(query) : { resultIndex: 0, resultCount: 0 });
  }, []);
  const openSearch = useCallback(() => setSearchOpen(true), []);
  const closeSearch = useCallback(() => {
    controllerRef.current?.clearSearch();
    setSearchOpen(false);
    setSearchResultCount(null);
    controllerRef.current?.terminal.focus();
  }, []);
  const serializeBuffer = useCallback(() => controllerRef.current?.serialize(), []);

  return {
    terminalRef,
    controllerRef,
    controller,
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
