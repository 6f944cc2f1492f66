import { useCallback, useState } from 'react';
import * as api from '../../api';
import type { SessionInfo } from '../../api';
import {
  activeForwards,
  FORWARD_START_WAIT_MS,
  forwardFailure,
  profileWithForwards,
  type ForwardItem,
  type SubmitForward,
} from './forwards';
import { errorMessage, type NotificationType } from '../../lib/sessions';
import {
  useDetectedPorts,
  useForwards,
  type DetectedPortsState,
  type ForwardsState,
} from './useForwards';

export interface PortForwarding extends ForwardsState, Pick<DetectedPortsState, 'detectedPorts'> {
  /** Forwards a port found in the session's output to the same local port, and offers it no more. */
  forwardDetectedPort: (port: number, sessionId: string) => void;
  submitForward: SubmitForward;
  /** Writes the session's forwards into its saved profile. */
  saveForwardsToProfile: (sessionId: string, items: ForwardItem[]) => Promise<void>;
  activeForwardCount: number;
  dialogOpen: boolean;
  openDialog: () => void;
  closeDialog: () => void;
}

/** A forward that cannot start says why in a toast (`notify`). */
export function usePortForwarding(
  sessions: SessionInfo[],
  notify: (type: NotificationType, message: string) => void,
): PortForwarding {
  const { forwards, close, openBrowser, outcome } = useForwards(
    useCallback((error: string) => notify('error', forwardFailure(error)), [notify]),
  );
  const { detectedPorts, dismiss: dismissPort } = useDetectedPorts();
  const [dialogOpen, setDialogOpen] = useState(false);

  const openDialog = useCallback(() => setDialogOpen(true), []);
  const closeDialog = useCallback(() => setDialogOpen(false), []);
  const forwardDetectedPort = useCallback(
    (port: number, sessionId: string) => {
      api
        .createForward(sessionId, port, '127.0.0.1', port)
        .catch((err) => notify('error', forwardFailure(err)));
      dismissPort(port, sessionId);
    },
    [dismissPort, notify],
  );
  const submitForward: SubmitForward = useCallback(
    async (sessionId, localPort, host, port, policy) => {
      let id: string;
      try {
        id = await api.createForward(sessionId, localPort, host, port, policy);
      } catch (err) {
        return forwardFailure(err);
      }
      // No word within the wait: the forward's events tell the rest.
      const error = await outcome(id, FORWARD_START_WAIT_MS);
      return error ? forwardFailure(error) : null;
    },
    [outcome],
  );
  const saveForwardsToProfile = useCallback(
    async (sessionId: string, items: ForwardItem[]) => {
      const session = sessions.find((s) => s.id === sessionId);
      if (!session) return;
      try {
        const profiles = await api.listProfiles();
        await api.saveProfile(
          profileWithForwards(session, items, profiles, new Date(), () => crypto.randomUUID()),
        );
      } catch (err) {
        notify('error', `프로필 포워딩 저장 실패: ${errorMessage(err)}`);
      }
    },
    [sessions, notify],
  );

  return {
    forwards,
    close,
    openBrowser,
    outcome,
    detectedPorts,
    forwardDetectedPort,
    submitForward,
    saveForwardsToProfile,
    activeForwardCount: activeForwards(forwards).length,
    dialogOpen,
    openDialog,
    closeDialog,
  };
}
