import { useCallback, useEffect, useRef, useState } from 'react';
import * as api from '../../api';
import type { CreateSessionRequest } from '../../api';
import {
  errorMessage,
  isFailedSession,
  statusNotification,
  type NotificationType,
  type PageNotification,
} from '../../lib/sessions';
import type { SessionInfo } from '../../api';
import { useOnReconnect } from '../../shared/useConnection';

const NOTIFICATION_MS = 5000;

export interface SessionsState {
  /** The sessions that run or ran, in the core's order; failed openings are left out. */
  sessions: SessionInfo[];
  /** The session this page opened last, which its tab shows once it is listed. */
  opened: string | null;
  /** The core's list has been read once (until then `sessions` is empty for want of it). */
  loaded: boolean;
  connect: (request: CreateSessionRequest) => Promise<string>;
  connectLocal: (
    cols?: number,
    rows?: number,
    shellPath?: string | null,
    workingDir?: string | null,
    envOverrides?: Record<string, string>,
  ) => Promise<string>;
  disconnect: (sessionId: string) => Promise<void>;
  notifications: PageNotification[];
  dismissNotification: (id: string) => void;
  /** Raises a toast for a failure a component reports. */
  notify: (type: NotificationType, message: string) => void;
}

export function useSessions(): SessionsState {
  const [sessions, setSessions] = useState<SessionInfo[]>([]);
  const [opened, setOpened] = useState<string | null>(null);
  const [notifications, setNotifications] = useState<PageNotification[]>([]);
  const timers = useRef(new Set<number>());

  const dismissNotification = useCallback((id: string) => {
    setNotifications((list) => list.filter((n) => n.id !== id));
  }, []);

  const notify = useCallback(
    (type: NotificationType, message: string) => {
      const n: PageNotification = { id: crypto.randomUUID(), type, message, timestamp: Date.now() };
      setNotifications((list) => [...list, n]);
      const t = window.setTimeout(() => {
        timers.current.delete(t);
        dismissNotification(n.id);
      }, NOTIFICATION_MS);
      timers.current.add(t);
    },
    [dismissNotification],
  );

  useEffect(
    () => () => {
      for (const t of timers.current) window.clearTimeout(t);
      timers.current.clear();
    },
    [],
  );

  // A failed opening stays in the core's list until closed: it is closed once seen, so failed
  // attempts do not pile up.
  const dropped = useRef(new Set<string>());
  const dropFailed = useCallback((id: string) => {
    if (dropped.current.has(id)) return;
    dropped.current.add(id);
    api.closeSession(id).catch((err) => console.error('실패한 세션 정리 실패:', err));
  }, []);

  // Lists are taken in the order asked for: an older reply that comes late would otherwise
  // drop a session just added, and unmounting its view loses its screen.
  const listAsked = useRef(0);
  const take = useCallback(
    (asked: number, list: SessionInfo[], openedNow?: string) => {
      if (asked !== listAsked.current) return;
      for (const s of list) if (isFailedSession(s.status)) dropFailed(s.id);
      setSessions(list.filter((s) => !isFailedSession(s.status)));
      if (openedNow) setOpened(openedNow);
    },
    [dropFailed],
  );
  const refresh = useCallback(
    async (openedNow?: string) => {
      const asked = ++listAsked.current;
      take(asked, await api.listSessions(), openedNow);
    },
    [take],
  );

  // The sessions the core already holds (a reload) show from the start; each view draws the
  // session's recent output first. A connection that comes back after a drop reads them again:
  // sessions may have ended meanwhile.
  const [loaded, setLoaded] = useState(false);
  const load = useCallback(() => {
    const asked = ++listAsked.current;
    api.listSessions().then(
      (list) => {
        take(asked, list);
        setLoaded(true);
      },
      (e) => notify('error', `세션 목록을 읽지 못했습니다: ${errorMessage(e)}`),
    );
  }, [take, notify]);
  useEffect(load, [load]);
  useOnReconnect(load);

  const connect = useCallback(
    async (request: CreateSessionRequest) => {
      try {
        const id = await api.createSession(request);
        await refresh(id);
        notify('success', `${request.username}@${request.host} 연결 성공`);
        return id;
      } catch (e) {
        notify('error', `연결 실패: ${errorMessage(e)}`);
        throw e;
      }
    },
    [notify, refresh],
  );

  const connectLocal = useCallback(
    async (
      cols = 80,
      rows = 24,
      shellPath?: string | null,
      workingDir?: string | null,
      envOverrides?: Record<string, string>,
    ) => {
      const request: api.CreateLocalSessionRequest = { cols, rows };
      if (shellPath != null) request.shell_path = shellPath;
      if (workingDir != null) request.working_dir = workingDir;
      if (envOverrides != null) request.env_overrides = envOverrides;
      try {
        const id = await api.createLocalSession(request);
        await refresh(id);
        notify('success', '로컬 터미널 열림');
        return id;
      } catch (e) {
        notify('error', `로컬 터미널 실행 실패: ${errorMessage(e)}`);
        throw e;
      }
    },
    [notify, refresh],
  );

  const disconnect = useCallback(
    async (sessionId: string) => {
      await api.closeSession(sessionId);
      await refresh();
    },
    [refresh],
  );

  useEffect(() => {
    const sub = api.onSessionStatus(({ session_id, status }) => {
      const n = statusNotification(status);
      if (n) notify(n.type, n.message);
      const text = typeof status === 'string' ? status : JSON.stringify(status);
      if (isFailedSession(status)) {
        dropFailed(session_id);
        setSessions((list) => list.filter((s) => s.id !== session_id));
        return;
      }
      setSessions((list) =>
        list.some((s) => s.id === session_id)
          ? list.map((s) => (s.id === session_id ? { ...s, status: text } : s))
          : list,
      );
      if (text === 'Closed' || text === 'Disconnected') refresh().catch(() => {});
    });
    return () => api.releaseAll([sub]);
  }, [notify, refresh, dropFailed]);

  return {
    sessions,
    opened,
    loaded,
    connect,
    connectLocal,
    disconnect,
    notifications,
    dismissNotification,
    notify,
  };
}
