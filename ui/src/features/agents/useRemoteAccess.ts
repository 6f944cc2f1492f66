import { useCallback, useEffect, useMemo, useState } from 'react';
import * as api from '../../api';
import type { RelayStatusReply, SessionInfo } from '../../api';
import type { ForwardedSession } from './mcp';
import { errorMessage } from '../../lib/sessions';
import { useOnReconnect } from '../../shared/useConnection';

export const TERMINAL_FOCUS_DELAY_MS = 100;

export interface RemoteAccessState {
  relayStatus: RelayStatusReply;
  /** Why the relay's state could not be read or switched, until the next switch works. */
  relayError: string | null;
  forwardedSessions: ForwardedSession[];
  toggleRelay: () => Promise<void>;
  setupRemoteAccess: (sessionId: string) => Promise<{ remote_port: number }>;
  teardownRemoteAccess: (sessionId: string) => Promise<void>;
}

/**
 * The root's relay switch and remote-access operations. `refreshServers` runs once the switch
 * has answered: the relay's start answers after the servers it brings up have started (they
 * announce nothing themselves). `showSession` activates a session's tab and `focusSession`
 * puts the keyboard into its terminal.
 */
export function useRemoteAccess(
  sessions: SessionInfo[],
  refreshServers: () => void,
  showSession: (sessionId: string) => void,
  focusSession: (sessionId: string) => void,
): RemoteAccessState {
  const [relayStatus, setRelayStatus] = useState<RelayStatusReply>({ running: false, port: 9800 });
  const [relayError, setRelayError] = useState<string | null>(null);
  const [held, setForwarded] = useState<ForwardedSession[]>([]);

  // Read at the start, and again when a dropped connection comes back.
  const readRelay = useCallback(() => {
    api
      .mcpRelayStatus()
      .then(setRelayStatus)
      .catch((err) => setRelayError(`릴레이 상태 확인 실패: ${errorMessage(err)}`));
  }, []);
  useEffect(readRelay, [readRelay]);
  useOnReconnect(readRelay);

  // Sessions that left the list lose their entry (session ids are never reused).
  const forwarded = useMemo(() => {
    const live = new Set(sessions.map((s) => s.id));
    const kept = held.filter((f) => live.has(f.sessionId));
    return kept.length === held.length ? held : kept;
  }, [held, sessions]);

  const toggleRelay = useCallback(async () => {
    const starting = !relayStatus.running;
    try {
      if (starting) await api.mcpStartRelay();
      else await api.mcpStopRelay();
      setRelayError(null);
      refreshServers();
      setRelayStatus(await api.mcpRelayStatus());
    } catch (err) {
      setRelayError(`릴레이 ${starting ? '시작' : '중지'} 실패: ${errorMessage(err)}`);
      // The switch shows what the core says now, or keeps what it showed.
      api.mcpRelayStatus().then(setRelayStatus, () => {});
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
    relayError,
    forwardedSessions: forwarded,
    toggleRelay,
    setupRemoteAccess,
    teardownRemoteAccess,
  };
}
