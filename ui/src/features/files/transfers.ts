// The transfer cards as a pure list: one item per transfer id, in the order they first
// appeared, rebuilt from the core's transfer events.
import type { UploadStagingEvent } from '../../api/uploads';
import type {
  DownloadCompletedEvent,
  DownloadFailedEvent,
  TransferCompletedEvent,
  TransferFailedEvent,
  TransferProgressEvent,
} from '../../api/events';

/** "preparing": the page is still handing the file over to the program (a large upload). */
export type TransferStatus = 'preparing' | 'uploading' | 'downloading' | 'completed' | 'failed';

export interface TransferItem {
  id: string;
  sessionId: string;
  filename: string;
  bytesSent: number;
  totalBytes: number;
  percentage: number;
  status: TransferStatus;
  error?: string;
  /** Of a finished upload the remote path; of a finished download the local path. */
  remotePath?: string;
}

export type TransferAction =
  | { type: 'transfer:progress'; event: TransferProgressEvent }
  | { type: 'transfer:completed'; event: TransferCompletedEvent }
  | { type: 'transfer:failed'; event: TransferFailedEvent }
  | { type: 'download:completed'; event: DownloadCompletedEvent }
  | { type: 'download:failed'; event: DownloadFailedEvent }
  | { type: 'staging'; event: UploadStagingEvent }
  | { type: 'add'; item: TransferItem }
  | { type: 'remove'; id: string };

/** A replaced item keeps its place; a new one goes last. */
function put(list: TransferItem[], item: TransferItem): TransferItem[] {
  const i = list.findIndex((t) => t.id === item.id);
  if (i < 0) return [...list, item];
  const next = list.slice();
  next[i] = item;
  return next;
}

export function transferReducer(list: TransferItem[], action: TransferAction): TransferItem[] {
  if (action.type === 'add') return put(list, action.item);
  if (action.type === 'remove') return list.filter((t) => t.id !== action.id);
  if (action.type === 'staging') return staged(list, action.event);
  const { transfer_id: id, session_id: sessionId } = action.event;
  const prev = list.find((t) => t.id === id);
  switch (action.type) {
    case 'transfer:progress': {
      const e = action.event;
      return put(list, {
        id,
        sessionId,
        filename: prev?.filename ?? '',
        bytesSent: e.bytes_sent,
        totalBytes: e.total_bytes,
        percentage: e.percentage,
        status: 'uploading',
      });
    }
    case 'transfer:completed': {
      const total = prev?.totalBytes ?? 0;
      return put(list, {
        id,
        sessionId,
        filename: action.event.filename,
        bytesSent: total,
        totalBytes: total,
        percentage: 100,
        status: 'completed',
        remotePath: action.event.remote_path,
      });
    }
    case 'download:completed':
      return put(list, {
        id,
        sessionId,
        filename: action.event.filename,
        bytesSent: 0,
        totalBytes: 0,
        percentage: 100,
        status: 'completed',
        remotePath: action.event.local_path,
      });
    case 'download:failed':
      return put(list, {
        id,
        sessionId,
        filename: prev?.filename ?? 'download',
        bytesSent: 0,
        totalBytes: 0,
        percentage: 0,
        status: 'failed',
        error: action.event.error,
      });
    case 'transfer:failed':
      return put(list, {
        id,
        sessionId,
        filename: prev?.filename ?? '',
        bytesSent: prev?.bytesSent ?? 0,
        totalBytes: prev?.totalBytes ?? 0,
        percentage: prev?.percentage ?? 0,
        status: 'failed',
        error: action.event.error,
      });
  }
}

/**
 * A file being handed over shows as "preparing" until its upload's own events take over (they
 * may come before the last word of the handing over, which then changes nothing).
 */
function staged(list: TransferItem[], e: UploadStagingEvent): TransferItem[] {
  const prev = list.find((t) => t.id === e.id);
  if (prev && prev.status !== 'preparing') return list;
  const percentage = e.total > 0 ? (e.sent / e.total) * 100 : 0;
  const item: TransferItem = {
    id: e.id,
    sessionId: e.sessionId,
    filename: e.filename,
    bytesSent: e.sent,
    totalBytes: e.total,
    percentage,
    status: e.error === undefined ? 'preparing' : 'failed',
  };
  if (e.error !== undefined) item.error = e.error;
  return put(list, item);
}

/** Milliseconds a finished card stays. */
export const REMOVE_AFTER_MS = { completed: 3000, failed: 5000 } as const;

/** Size text of a card: B, KB, MB (no larger unit). */
export function formatBytes(n: number): string {
  if (n < 1024) return `${n} B`;
  if (n < 1024 * 1024) return `${(n / 1024).toFixed(1)} KB`;
  return `${(n / (1024 * 1024)).toFixed(1)} MB`;
}
