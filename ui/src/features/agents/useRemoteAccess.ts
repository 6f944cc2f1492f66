import { useCallback, useEffect, useMemo, useState } from 'react';
import * as api from '../../api';
import type { RelayStatusReply, SessionInfo } from '../../api';
import type { ForwardedSession } from '../../lib/mcp';

export const RELAY_REFRESH_DELAY_MS = 500;
export const TERMINAL_FOCUS_DELAY_MS = 100;

export interface RemoteAccessState {
  relayStatus: RelayStatusReply;
  forwardedSessions: ForwardedSession[];
  toggleRelay: () => Promise<void>;
  setupRemoteAccess: (sessionId: string) => Promise<{ remote_port: number }>;
  teardownRemoteAccess: (sessionId: string) => Promise<void>;
}

/**
 * The root's relay switch and remote-access operations. `refreshServers` runs a while after
 * the switch (servers the relay brings up announce nothing); `showSession` activates a
 * session's tab and `focusSession` puts the keyboard into its terminal.
 */
export function useRemoteAccess(
  sessions: SessionInfo[],
  refreshServers: () => void,
  showSession: (sessionId: string) => void,
  focusSession: (sessionId: string) => void,
): RemoteAccessState {
  const [relayStatus, setRelayStatus] = useState<RelayStatusReply>({ running: false, port: 9800 });
  const [held, setForwarded] = useState<ForwardedSession[]>([]);

  useEffect(() => {
    api
      .mcpRelayStatus()
      .then(setRelayStatus)
      .catch(() => {});
  }, []);

  // Sessions that left the list lose their entry (session ids are never reused).
  const forwarded = useMemo(() => {
    const live = new Set(sessions.map((s) => s.id));
    const kept = held.filter((f) => live.has(f.sessionId));
    return kept.length === held.length ? held : kept;
  }, [held, sessions]);

  const toggleRelay = useCallback(async () => {
    try {
      if (relayStatus.running) await api.mcpStopRelay();
      else await api.mcpStartRelay();
      setRelayStatus(await api.mcpRelayStatus());
      window.setTimeout(refreshServers, RELAY_REFRESH_DELAY_MS);
    } catch (err) {
      console.error('릴레이 토글 실패:', err);
      try {
        setRelayStatus(await api.mcpRelayStatus());
      } catch {
        /* the switch keeps what it showed */
      }
    }
  }, [relayStatus.running, refreshServers]);

  const setupRemoteAccess = useCallback(
    async (sessionId: string) => {
      const reply = await api.mcpSetupRemoteAccess(sessionId);
      const session = sessions.find((s) => s.id === sessionId);
      if (session) {
        const entry: ForwardedSession = {
          sessionId,
          host: session.host,
          username: session.username,
          remotePort: reply.remote_port,
        };
        setForwarded((list) =>
          list.some((f) => f.sessionId === sessionId)
            ? list.map((f) => (f.sessionId === sessionId ? entry : f))
            : [...list, entry],
        );
      }
      showSession(sessionId);
      window.setTimeout(() => focusSession(sessionId), TERMINAL_FOCUS_DELAY_MS);
      return { remote_port: reply.remote_port };
    },
    [sessions, showSession, focusSession],
  );

  const teardownRemoteAccess = useCallback(
    async (sessionId: string) => {
      const held = forwarded.find((f) => f.sessionId === sessionId);
      await api.mcpTeardownRemoteAccess(sessionId, held?.remotePort);
      setForwarded((list) => list.filter((f) => f.sessionId !== sessionId));
    },
    [forwarded],
  );

  return {
    relayStatus,
    forwardedSessions: forwarded,
    toggleRelay,
    setupRemoteAccess,
    teardownRemoteAccess,
  };
}
