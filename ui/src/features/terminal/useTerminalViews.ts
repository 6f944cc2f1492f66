import { useCallback, useEffect, useState, type MutableRefObject } from 'react';
import type { SessionInfo } from '../../api';
import { useLatest } from '../../shared/useLatest';
import type { SerializeFn } from './useTerminal';

export interface TerminalViews {
  /** The working directory each session's shell reported last (OSC 7). */
  workingDirs: Record<string, string>;
  serializeRefFor: (sessionId: string) => MutableRefObject<SerializeFn | null | undefined>;
  cwdReporterFor: (sessionId: string) => (path: string) => void;
  /** The session's screen as its mounted view holds it, if one is mounted. */
  serialize: (sessionId: string) => string | undefined;
}

/**
 * What the root keeps per session's view: one serialize handle, kept while the view is
 * mounted, and one working-directory reporter handed to the view. Entries of sessions that
 * have left go with the next session list (handles) or the next report (directories).
 */
export function useTerminalViews(sessions: SessionInfo[]): TerminalViews {
  const [serializeRefs] = useState(
    () => new Map<string, MutableRefObject<SerializeFn | null | undefined>>(),
  );
  const serializeRefFor = (sessionId: string) => {
    let ref = serializeRefs.get(sessionId);
    if (!ref) {
      ref = { current: null };
      serializeRefs.set(sessionId, ref);
    }
    return ref;
  };
  const [workingDirs, setWorkingDirs] = useState<Record<string, string>>({});
  const [cwdReporters] = useState(() => new Map<string, (path: string) => void>());
  const liveSessions = useLatest(sessions);
  const cwdReporterFor = (sessionId: string) => {
    let report = cwdReporters.get(sessionId);
    if (!report) {
      report = (path: string) =>
        setWorkingDirs((dirs) => {
          if (dirs[sessionId] === path) return dirs;
          const live = new Set(liveSessions.current.map((s) => s.id));
          const next: Record<string, string> = {};
          for (const [id, dir] of Object.entries(dirs)) if (live.has(id)) next[id] = dir;
          next[sessionId] = path;
          return next;
        });
      cwdReporters.set(sessionId, report);
    }
    return report;
  };
  useEffect(() => {
    const live = new Set(sessions.map((s) => s.id));
    for (const id of serializeRefs.keys()) if (!live.has(id)) serializeRefs.delete(id);
    for (const id of cwdReporters.keys()) if (!live.has(id)) cwdReporters.delete(id);
  }, [sessions, serializeRefs, cwdReporters]);
  const serialize = useCallback(
    (sessionId: string) => serializeRefs.get(sessionId)?.current?.() ?? undefined,
    [serializeRefs],
  );
  return { workingDirs, serializeRefFor, cwdReporterFor, serialize };
}
