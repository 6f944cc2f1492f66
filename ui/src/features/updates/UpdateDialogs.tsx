import { AboutDialog } from './AboutDialog';
import { UpdateDialog } from './UpdateDialog';
import type { UpdatesState } from './useUpdates';

export function UpdateDialogs({ updates }: { updates: UpdatesState }) {
  const { update } = updates;
  return (
    <>
      <AboutDialog open={updates.aboutOpen} onClose={updates.closeAbout} />
      <UpdateDialog
        open={updates.updateOpen}
        onClose={updates.closeUpdate}
        version={update.version}
        body={update.body}
        downloading={update.downloading}
        progress={update.progress}
        error={update.error}
        onInstall={() => void update.installUpdate()}
      />
    </>
  );
}
