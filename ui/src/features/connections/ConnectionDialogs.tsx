import type { SessionInfo } from '../../api';
import { AuthPromptDialog } from './AuthPromptDialog';
import { ConnectDialog } from './ConnectDialog';
import { LocalProfilesDialog } from './LocalProfilesDialog';
import { PortForwardDialog } from './PortForwardDialog';
import { ProfilesDialog } from './ProfilesDialog';
import type { PortForwarding } from './usePortForwarding';
import type { SessionOpening } from './useSessionOpening';

export interface ConnectionDialogsProps {
  opening: SessionOpening;
  ports: PortForwarding;
  sessions: SessionInfo[];
  activeSessionId: string | null;
  /** Only the tabs the user renamed: the dialog falls back to the session's own text. */
  customLabels: Record<string, string>;
}

/**
 * The connect, profile and forward dialogs, each shown while its state says open, and the
 * questions servers ask after the password, shown while a connection waits for them.
 */
export function ConnectionDialogs({
  opening,
  ports,
  sessions,
  activeSessionId,
  customLabels,
}: ConnectionDialogsProps) {
  return (
    <>
      <ConnectDialog
        open={opening.connectOpen}
        prefill={opening.connectPrefill}
        onConnect={opening.submitConnect}
        onSaveFailed={opening.reportFailure}
        onClose={opening.closeConnect}
        onOpenProfiles={opening.openProfiles}
      />
      <ProfilesDialog
        open={opening.profilesOpen}
        onClose={opening.closeProfiles}
        onSelectProfile={opening.openPrefilled}
        onChanged={opening.profilesChanged}
      />
      <LocalProfilesDialog
        open={opening.localProfilesOpen}
        onClose={opening.closeLocalProfiles}
        onChanged={opening.profilesChanged}
      />
      <PortForwardDialog
        open={ports.dialogOpen}
        onClose={ports.closeDialog}
        sessions={sessions}
        activeSessionId={activeSessionId}
        sessionLabels={customLabels}
        onSubmit={ports.submitForward}
      />
      <AuthPromptDialog />
    </>
  );
}
