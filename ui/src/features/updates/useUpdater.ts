import { useCallback, useEffect, useRef, useState } from 'react';
import { updater } from '../../ipc';
import type { DownloadEvent, Update } from '../../ipc/updater';
import { errorMessage } from '../../lib/sessions';

export const UPDATE_CHECK_DELAY_MS = 5000;

export interface UpdaterState {
  available: boolean;
  version: string | null;
  body: string | null;
  downloading: boolean;
  progress: number;
  error: string | null;
}

export interface Updater extends UpdaterState {
  installUpdate: () => Promise<void>;
  dismiss: () => void;
}

const START: UpdaterState = {
  available: false,
  version: null,
  body: null,
  downloading: false,
  progress: 0,
  error: null,
};

/** Turns the facility's progress events into a percentage (0 until the end without a size). */
export function progressTracker(onPercent: (percent: number) => void) {
  let downloaded = 0;
  let total = 0;
  return (event: DownloadEvent) => {
    if (event.event === 'Started') total = event.data.contentLength ?? 0;
    else if (event.event === 'Progress') {
      downloaded += event.data.chunkLength;
      if (total > 0) onPercent(Math.round((downloaded / total) * 100));
    } else if (event.event === 'Finished') onPercent(100);
  };
}

export function useUpdater(): Updater {
  const [state, setState] = useState<UpdaterState>(START);
  const held = useRef<Update | null>(null);
  const patch = useCallback((p: Partial<UpdaterState>) => setState((s) => ({ ...s, ...p })), []);

  useEffect(() => {
    let live = true;
    const timer = window.setTimeout(async () => {
      patch({ error: null });
      try {
        const update = await updater.check();
        if (!live || !update) return;
        held.current = update;
        patch({ available: true, version: update.version, body: update.body ?? null });
      } catch (err) {
        if (live) patch({ error: errorMessage(err) });
      }
    }, UPDATE_CHECK_DELAY_MS);
    return () => {
      live = false;
      window.clearTimeout(timer);
    };
  }, [patch]);

  const installUpdate = useCallback(async () => {
    const update = held.current;
    if (!update) return;
    patch({ downloading: true, progress: 0, error: null });
    try {
      await update.downloadAndInstall(progressTracker((progress) => patch({ progress })));
    } catch (err) {
      patch({ downloading: false, error: errorMessage(err) });
    }
  }, [patch]);

  const dismiss = useCallback(() => {
    held.current = null;
    patch({ available: false });
  }, [patch]);

  return { ...state, installUpdate, dismiss };
}
