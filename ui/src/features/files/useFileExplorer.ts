import { useCallback, useEffect, useState } from 'react';
import * as api from '../../api';
import type { DirEntry } from '../../api';
import { parentDir } from './explorer';
import { useLatest } from '../../shared/useLatest';
import { errorMessage } from '../../lib/sessions';

export interface FileExplorerState {
  cwd: string;
  entries: DirEntry[];
  expanded: ReadonlySet<string>;
  selected: string | null;
  loading: boolean;
  loadingDirs: ReadonlySet<string>;
  error: string | null;
  childEntries: ReadonlyMap<string, DirEntry[]>;
  showHidden: boolean;
  navigate: (path: string) => void;
  goUp: () => void;
  toggleDir: (path: string) => void;
  toggleHidden: () => void;
  setSelected: (path: string | null) => void;
  refresh: () => void;
}

const EMPTY_SET: ReadonlySet<string> = new Set();
const EMPTY_MAP: ReadonlyMap<string, DirEntry[]> = new Map();

/** Directory state of the explorer for one session at a time; every change of session starts at "~". */
export function useFileExplorer(sessionId: string | null): FileExplorerState {
  const [cwd, setCwd] = useState('~');
  // Bumped by every navigation, so going to the directory already shown lists it again.
  const [generation, setGeneration] = useState(0);
  const [entries, setEntries] = useState<DirEntry[]>([]);
  const [expanded, setExpanded] = useState<ReadonlySet<string>>(EMPTY_SET);
  const [selected, setSelected] = useState<string | null>(null);
  // The outcome of the last listing of the shown directory, under the key it was made for;
  // the directory is loading while no outcome for the current key has arrived.
  const [outcome, setOutcome] = useState<{ key: string; error: string | null } | null>(null);
  const [refreshing, setRefreshing] = useState(false);
  const [loadingDirs, setLoadingDirs] = useState<ReadonlySet<string>>(EMPTY_SET);
  const [childEntries, setChildEntries] = useState<ReadonlyMap<string, DirEntry[]>>(EMPTY_MAP);
  const [showHidden, setShowHidden] = useState(false);
  const [lastSession, setLastSession] = useState(sessionId);

  if (sessionId !== lastSession) {
    setLastSession(sessionId);
    setCwd('~');
    setEntries([]);
    setExpanded(EMPTY_SET);
    setSelected(null);
    setChildEntries(EMPTY_MAP);
  }
  const key = `${sessionId}\n${cwd}\n${generation}`;
  const loading = refreshing || (sessionId !== null && outcome?.key !== key);
  const error = !refreshing && outcome?.key === key ? outcome.error : null;

  // What a listing result is checked against when it arrives.
  const current = useLatest({ sessionId, cwd, key, childEntries });

  useEffect(() => {
    if (!sessionId) return;
    let stale = false;
    api.listDirectory(sessionId, cwd).then(
      (listing) => {
        if (stale) return;
        setEntries(listing.entries);
        if (listing.resolved_path && listing.resolved_path !== cwd) setCwd(listing.resolved_path);
        setOutcome({ key, error: null });
      },
      (err: unknown) => {
        if (stale) return;
        setEntries([]);
        setOutcome({ key, error: errorMessage(err) });
      },
    );
    return () => {
      stale = true;
    };
  }, [sessionId, cwd, key]);

  const navigate = useCallback((path: string) => {
    setCwd(path);
    setGeneration((g) => g + 1);
    setExpanded(EMPTY_SET);
    setChildEntries(EMPTY_MAP);
    setSelected(null);
  }, []);

  const goUp = useCallback(() => {
    const parent = parentDir(current.current.cwd);
    if (parent !== null) navigate(parent);
  }, [current, navigate]);

  const toggleDir = useCallback(
    (path: string) => {
      setExpanded((prev) => {
        const next = new Set(prev);
        if (!next.delete(path)) next.add(path);
        return next;
      });
      const { sessionId: s, childEntries: loaded } = current.current;
      if (loaded.has(path) || !s) return;
      setLoadingDirs((prev) => new Set(prev).add(path));
      const done = () =>
        setLoadingDirs((prev) => {
          const next = new Set(prev);
          next.delete(path);
          return next;
        });
      api.listDirectory(s, path).then((listing) => {
        setChildEntries((prev) => new Map(prev).set(path, listing.entries));
        done();
      }, done);
    },
    [current],
  );

  const refresh = useCallback(() => {
    setChildEntries(EMPTY_MAP);
    setExpanded(EMPTY_SET);
    const { sessionId: s, cwd: dir, key: asked } = current.current;
    if (!s) return;
    setRefreshing(true);
    // Applied only while the same directory of the same session is shown.
    api.listDirectory(s, dir).then(
      (listing) => {
        if (current.current.key === asked) {
          setEntries(listing.entries);
          setOutcome({ key: asked, error: null });
        }
        setRefreshing(false);
      },
      (err: unknown) => {
        if (current.current.key === asked) setOutcome({ key: asked, error: errorMessage(err) });
        setRefreshing(false);
      },
    );
  }, [current]);

  const toggleHidden = useCallback(() => setShowHidden((v) => !v), []);

  return {
    cwd,
    entries,
    expanded,
    selected,
    loading,
    loadingDirs,
    error,
    childEntries,
    showHidden,
    navigate,
    goUp,
    toggleDir,
    toggleHidden,
    setSelected,
    refresh,
  };
}
