import { useCallback, useEffect, useRef, useState } from 'react';
import * as api from '../../api';
import type { CreateSessionRequest } from '../../api';
import {
  errorMessage,
  statusNotification,
  type NotificationType,
  type PageNotification,
} from '../../lib/sessions';
import type { SessionInfo } from '../../api';

const NOTIFICATION_MS = 5000;

export interface SessionsState {
  sessions: SessionInfo[];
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

  // Lists are taken in the order asked for: an older reply that comes late would otherwise
  // drop a session just added, and unmounting its view loses its screen.
  const listAsked = useRef(0);
  const refresh = useCallback(async () => {
    const asked = ++listAsked.current;
    const list = await api.listSessions();
    if (asked === listAsked.current) setSessions(list);
  }, []);

  const connect = useCallback(
    async (request: CreateSessionRequest) => {
      try {
        const id = await api.createSession(request);
        await refresh();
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
        await refresh();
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
      setSessions((list) =>
        list.some((s) => s.id === session_id)
          ? list.map((s) => (s.id === session_id ? { ...s, status: text } : s))
          : list,
      );
      if (text === 'Closed' || text === 'Disconnected') refresh().catch(() => {});
    });
    return () => api.releaseAll([sub]);
  }, [notify, refresh]);

  return {
    sessions,
    connect,
    connectLocal,
    disconnect,
    notifications,
    dismissNotification,
    notify,
  };
}
