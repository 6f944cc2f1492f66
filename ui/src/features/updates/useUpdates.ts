import { useCallback, useState } from 'react';
import { useUpdater, type Updater } from './useUpdater';

export interface UpdatesState {
  update: Updater;
  aboutOpen: boolean;
  openAbout: () => void;
  closeAbout: () => void;
  updateOpen: boolean;
  openUpdate: () => void;
  /** Closes the update dialog and dismisses the update it offered. */
  closeUpdate: () => void;
}

/** The about and update dialogs; an update the check finds opens its dialog by itself. */
export function useUpdates(): UpdatesState {
  const update = useUpdater();
  const [aboutOpen, setAboutOpen] = useState(false);
  const [updateOpen, setUpdateOpen] = useState(false);
  const [updateOffered, setUpdateOffered] = useState(false);
  if (update.available !== updateOffered) {
    setUpdateOffered(update.available);
    if (update.available) setUpdateOpen(true);
  }
  const openAbout = useCallback(() => setAboutOpen(true), []);
  const closeAbout = useCallback(() => setAboutOpen(false), []);
  const openUpdate = useCallback(() => setUpdateOpen(true), []);
  const dismissUpdate = update.dismiss;
  const closeUpdate = useCallback(() => {
    setUpdateOpen(false);
    dismissUpdate();
  }, [dismissUpdate]);
  return { update, aboutOpen, openAbout, closeAbout, updateOpen, openUpdate, closeUpdate };
}
