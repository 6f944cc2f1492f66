import { invoke, listen } from './bridge';

export type DownloadEvent =
  | { event: 'Started'; data: { contentLength?: number } }
  | { event: 'Progress'; data: { chunkLength: number } }
  | { event: 'Finished' };

export const UPDATER_PROGRESS_EVENT = 'nuvrel://updater-progress';

export interface Update {
  version: string;
  body?: string | null;
  date?: string | null;
  /** Downloads, verifies and installs the release; progress arrives through `onEvent`. */
  downloadAndInstall(onEvent?: (event: DownloadEvent) => void): Promise<void>;
}

interface CheckReply {
  version: string;
  body?: string | null;
  date?: string | null;
}

/** Asks the update server for a newer release: an update handle, or null when there is none. */
export async function check(): Promise<Update | null> {
  const reply = await invoke<CheckReply | null>('plugin:updater|check');
  if (!reply) return null;
  return {
    version: reply.version,
    body: reply.body ?? null,
    date: reply.date ?? null,
    async downloadAndInstall(onEvent) {
      const unlisten = onEvent
        ? await listen<DownloadEvent>(UPDATER_PROGRESS_EVENT, onEvent)
        : null;
      try {
        await invoke('plugin:updater|download_and_install', { version: reply.version });
      } finally {
        unlisten?.();
      }
    },
  };
}
