import { useCallback, useState, type RefObject } from 'react';
import * as api from '../../api';
import type { CreateSessionRequest, LocalProfile, SessionProfile } from '../../api';
import { forwardFailure } from './forwards';
import { guessTerminalSize } from '../../lib/sessions';
import { typeAhead } from '../../emulator/typeAhead';
import type { SessionsState } from './useSessions';

export interface SessionOpening {
  openLocal: (profile?: LocalProfile) => void;
  /**
   * Submit of the connect dialog: settles once the session is open (rejects with the reason it
   * did not open); a profile's forwards then start on their own.
   */
  submitConnect: (request: CreateSessionRequest, profile?: SessionProfile) => Promise<void>;
  /** A failure the dialogs cannot show themselves, as a toast. */
  reportFailure: (message: string) => void;
  connectOpen: boolean;
  connectPrefill: SessionProfile | null;
  openConnect: () => void;
  /** Opens the connect dialog filled in from a profile. */
  openPrefilled: (profile: SessionProfile) => void;
  closeConnect: () => void;
  profilesOpen: boolean;
  openProfiles: () => void;
  closeProfiles: () => void;
  localProfilesOpen: boolean;
  openLocalProfiles: () => void;
  closeLocalProfiles: () => void;
  /** Counts changes to the saved profiles, so the sessions panel lists them again. */
  profileVersion: number;
  profilesChanged: () => void;
}

/**
 * Opening sessions: a local shell or a connection from the connect dialog, sized to the
 * content area; a connection from a profile then opens the profile's forwards.
 */
export function useSessionOpening(
  { connect, connectLocal, notify }: Pick<SessionsState, 'connect' | 'connectLocal' | 'notify'>,
  contentRef: RefObject<HTMLElement | null>,
  closeTab: (id: string) => void,
): SessionOpening {
  const [connectOpen, setConnectOpen] = useState(false);
  const [connectPrefill, setConnectPrefill] = useState<SessionProfile | null>(null);
  const [profilesOpen, setProfilesOpen] = useState(false);
  const [localProfilesOpen, setLocalProfilesOpen] = useState(false);
  const [profileVersion, setProfileVersion] = useState(0);

  const contentSize = useCallback(() => {
    const el = contentRef.current;
    return el ? guessTerminalSize(el.clientWidth, el.clientHeight) : null;
  }, [contentRef]);

  const openLocal = useCallback(
    (profile?: LocalProfile) => {
      const size = contentSize() ?? { cols: 80, rows: 24 };
      // Keys typed from now on are for the new terminal, however long it takes to show.
      const held = typeAhead.hold();
      connectLocal(
        size.cols,
        size.rows,
        profile?.shell_path,
        profile?.working_directory,
        profile?.env_overrides,
      ).then(
        (id) => held.opened(id),
        () => held.cancel(),
      );
    },
    [connectLocal, contentSize],
  );

  const submitConnect = useCallback(
    async (request: CreateSessionRequest, profile?: SessionProfile) => {
      closeTab('settings');
      if (profile) setProfileVersion((v) => v + 1);
      const size = contentSize();
      // A failure rejects (the session state has raised its notification too).
      const id = await connect(size ? { ...request, ...size } : request);
      void (async () => {
        for (const rule of profile?.auto_forwards ?? []) {
          try {
            await api.createForward(
              id,
              rule.local_port,
              rule.remote_host,
              rule.remote_port,
              'fallback_next',
            );
          } catch (err) {
            notify('error', forwardFailure(err));
          }
        }
      })();
    },
    [connect, contentSize, closeTab, notify],
  );
  const reportFailure = useCallback((message: string) => notify('error', message), [notify]);

  const openConnect = useCallback(() => setConnectOpen(true), []);
  const openPrefilled = useCallback((profile: SessionProfile) => {
    setConnectPrefill(profile);
    setConnectOpen(true);
  }, []);
  const closeConnect = useCallback(() => {
    setConnectOpen(false);
    setConnectPrefill(null);
  }, []);
  const openProfiles = useCallback(() => setProfilesOpen(true), []);
  const closeProfiles = useCallback(() => setProfilesOpen(false), []);
  const openLocalProfiles = useCallback(() => setLocalProfilesOpen(true), []);
  const closeLocalProfiles = useCallback(() => setLocalProfilesOpen(false), []);
  const profilesChanged = useCallback(() => setProfileVersion((v) => v + 1), []);

  return {
    openLocal,
    submitConnect,
    reportFailure,
    connectOpen,
    connectPrefill,
    openConnect,
    openPrefilled,
    closeConnect,
    profilesOpen,
    openProfiles,
    closeProfiles,
    localProfilesOpen,
    openLocalProfiles,
    closeLocalProfiles,
    profileVersion,
    profilesChanged,
  };
}
