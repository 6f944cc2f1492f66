import { useCallback, useEffect, useReducer, useState } from 'react';
import * as api from '../../api';
import { shellWordForPath } from '../../lib/shellWord';
import {
  REMOVE_AFTER_MS,
  transferReducer,
  type TransferAction,
  type TransferItem,
} from './transfers';
import { useLatest } from '../../shared/useLatest';

export interface TransfersState {
  transfers: TransferItem[];
  cancel: (transferId: string) => void;
  startDownload: (sessionId: string, remotePath: string) => Promise<void>;
}

/** The transfer cards, kept from the core's transfer events; finished cards go by themselves. */
export function useTransfers(activeSessionId: string | null): TransfersState {
  const [transfers, dispatch] = useReducer(transferReducer, []);
  const active = useLatest(activeSessionId);
  const [timers] = useState(() => new Map<string, ReturnType<typeof setTimeout>>());
  // Cancelled or ended and taken away: pieces already in flight still report, and bring back
  // no card.
  const [gone] = useState(() => new Set<string>());

  useEffect(() => {
    const removeLater = (id: string, ms: number) => {
      clearTimeout(timers.get(id));
      timers.set(
        id,
        setTimeout(() => {
          timers.delete(id);
          gone.add(id);
          dispatch({ type: 'remove', id });
        }, ms),
      );
    };
    const apply = (action: Exclude<TransferAction, { type: 'add' | 'remove' | 'staging' }>) => {
      if (gone.has(action.event.transfer_id)) return;
      dispatch(action);
      if (action.type === 'transfer:progress') return;
      const ms = action.type.endsWith('failed')
        ? REMOVE_AFTER_MS.failed
        : REMOVE_AFTER_MS.completed;
      if (action.type === 'transfer:completed') {
        const { session_id: sessionId, remote_path: remotePath } = action.event;
        // Typed at the prompt as one shell word; a path the terminal would act on is not typed.
        const word = shellWordForPath(remotePath);
        if (active.current && active.current === sessionId && word !== null)
          api.sessionWrite(sessionId, `${word} `).catch(() => {});
      }
      removeLater(action.event.transfer_id, ms);
    };
    const stopStaging = api.onUploadStaging((event) => {
      if (gone.has(event.id)) return;
      dispatch({ type: 'staging', event });
      if (event.error !== undefined) removeLater(event.id, REMOVE_AFTER_MS.failed);
    });
    const subs = [
      api.onTransferProgress((event) => apply({ type: 'transfer:progress', event })),
      api.onTransferCompleted((event) => apply({ type: 'transfer:completed', event })),
      api.onTransferFailed((event) => apply({ type: 'transfer:failed', event })),
      api.onDownloadCompleted((event) => apply({ type: 'download:completed', event })),
      api.onDownloadFailed((event) => apply({ type: 'download:failed', event })),
    ];
    return () => {
      stopStaging();
      api.releaseAll(subs);
      for (const t of timers.values()) clearTimeout(t);
      timers.clear();
    };
  }, [active, timers, gone]);

  // A file still being handed over stops before its next piece; an upload before its next one.
  const cancel = useCallback(
    (id: string) => {
      gone.add(id);
      clearTimeout(timers.get(id));
      api.stopStaging(id);
      api.cancelTransfer(id).catch(() => {});
      dispatch({ type: 'remove', id });
    },
    [gone, timers],
  );

  const startDownload = useCallback(async (sessionId: string, remotePath: string) => {
    try {
      const id = await api.downloadFile(sessionId, remotePath);
      dispatch({
        type: 'add',
        item: {
          id,
          sessionId,
          filename: remotePath.slice(remotePath.lastIndexOf('/') + 1),
          bytesSent: 0,
          totalBytes: 0,
          percentage: 0,
          status: 'downloading',
        },
      });
    } catch (err) {
      console.error('Download request failed:', err);
    }
  }, []);

  return { transfers, cancel, startDownload };
}
