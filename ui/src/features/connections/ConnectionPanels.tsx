import type { SessionInfo } from '../../api';
import { PortForwardingPanel } from './PortForwardingPanel';
import { SessionsPanel } from './SessionsPanel';
import type { PortForwarding } from './usePortForwarding';
import type { SessionOpening } from './useSessionOpening';

/** The sidebar's sessions panel: the open sessions and the saved profiles to open. */
export function SessionsSidebarPanel({
  opening,
  sessions,
  activeSessionId,
  sessionLabels,
  onSelect,
}: {
  opening: SessionOpening;
  sessions: SessionInfo[];
  activeSessionId: string | null;
  sessionLabels: Record<string, string>;
  onSelect: (sessionId: string) => void;
}) {
  return (
    <SessionsPanel
      sessions={sessions}
      activeSessionId={activeSessionId}
      sessionLabels={sessionLabels}
      profileVersion={opening.profileVersion}
      onSelect={onSelect}
      onNewSession={opening.openConnect}
      onNewLocalSession={() => opening.openLocal()}
      onConnectProfile={opening.openPrefilled}
      onConnectLocalProfile={(profile) => opening.openLocal(profile)}
    />
  );
}

/** The sidebar's ports panel: the forwards, and the ports found in the active session. */
export function PortsSidebarPanel({
  ports,
  sessions,
  activeSessionId,
  customLabels,
}: {
  ports: PortForwarding;
  sessions: SessionInfo[];
  activeSessionId: string | null;
  customLabels: Record<string, string>;
}) {
  return (
    <PortForwardingPanel
      forwards={ports.forwards}
      detectedPorts={ports.detectedPorts.filter((d) => d.sessionId === activeSessionId)}
      sessions={sessions}
      activeSessionId={activeSessionId}
      sessionLabels={customLabels}
      onCloseForward={ports.close}
      onOpenBrowser={ports.openBrowser}
      onForwardPort={ports.forwardDetectedPort}
      onNewForward={() => {
        if (sessions.length > 0) ports.openDialog();
      }}
      onSaveToProfile={(id, items) => void ports.saveForwardsToProfile(id, items)}
    />
  );
}
