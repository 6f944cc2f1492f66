// Uploads from the page. What fits one piece goes in one upload_data call; a larger file is
// handed over in pieces (stage_upload, stage_upload_data) and uploaded from the program's copy
// (upload_staged), so no message comes near the connection's limit and the page holds a few
// pieces at a time, never the whole file. The handing over reports its progress to
// onUploadStaging under the id that the upload's transfer events then carry.

import { connection } from '../ipc/bridge';
import { errorText } from '../ipc/desktop';
import { CONNECTION_LOST } from '../ipc/serve';
import {
  discardStagedUpload,
  stageUpload,
  stageUploadData,
  uploadData,
  uploadStaged,
} from './commands';

/**
 * Bytes per piece: about 1.8 MiB of JSON, far under the 48 MiB a message may have, and short
 * work for the page to write out, so keys typed meanwhile are not held up.
 */
export const UPLOAD_PIECE_BYTES = 512 * 1024;
/** Pieces handed over at once: the program takes them in order, the page reads on meanwhile. */
export const PIECES_IN_FLIGHT = 4;
/** The text of an upload stopped while it was being handed over (as the core says it). */
export const UPLOAD_CANCELLED = '전송이 취소되었습니다';

export interface UploadStagingEvent {
  id: string;
  sessionId: string;
  filename: string;
  /** Bytes the program has taken so far, of `total`. */
  sent: number;
  total: number;
  /** Why the handing over failed; the upload's own events follow when it did not. */
  error?: string;
}

const listeners = new Set<(event: UploadStagingEvent) => void>();
const stopping = new Set<string>();

/** Follows every file being handed over; returns the release. */
export function onUploadStaging(listener: (event: UploadStagingEvent) => void): () => void {
  listeners.add(listener);
  return () => listeners.delete(listener);
}

/** Stops a file being handed over before its next piece; nothing for any other id. */
export function stopStaging(id: string): void {
  stopping.add(id);
}

const emit = (event: UploadStagingEvent) => {
  for (const l of [...listeners]) l(event);
};

/**
 * Drops the program's copy of a file given up on. Cut off by a dropped connection, the program
 * would keep it until it next stages a file: it is told once the connection is back.
 */
function discard(id: string): void {
  discardStagedUpload(id).catch((err: unknown) => {
    if (err !== CONNECTION_LOST) return;
    if (connection().current().state === 'open') {
      discard(id);
      return;
    }
    const release = connection().subscribe((status) => {
      if (status.state !== 'open') return;
      release();
      discard(id);
    });
  });
}

/**
 * Uploads a file (or bytes) to the session: into `remoteDirPath`, or the session's upload folder
 * without one. Resolves with the transfer id once the program has the whole file and its upload
 * has started; progress and the outcome follow as transfer events under that id.
 */
export async function uploadBlob(
  sessionId: string,
  data: Blob | Uint8Array,
  filename: string,
  remoteDirPath?: string,
): Promise<string> {
  const total = data instanceof Uint8Array ? data.length : data.size;
  // A file is read a piece at a time; bytes in hand are cut into pieces.
  const bytesAt = async (at: number, end: number) => {
    if (data instanceof Uint8Array) return data.subarray(at, end);
    const part = at === 0 && end >= total ? data : data.slice(at, end);
    return new Uint8Array(await part.arrayBuffer());
  };
  if (total <= UPLOAD_PIECE_BYTES)
    return uploadData(sessionId, await bytesAt(0, total), filename, remoteDirPath);
  const id = await stageUpload(sessionId, filename, total, remoteDirPath);
  let sent = 0;
  // Pieces in flight at a stop still land; the card they would report to has gone.
  const report = (error?: string) => {
    if (!stopping.has(id))
      emit({ id, sessionId, filename, sent, total, ...(error !== undefined && { error }) });
  };
  report();
  let failure: unknown = null;
  const inFlight: Promise<void>[] = [];
  try {
    for (let at = 0; at < total && failure === null; at += UPLOAD_PIECE_BYTES) {
      if (stopping.has(id)) throw UPLOAD_CANCELLED;
      const piece = await bytesAt(at, at + UPLOAD_PIECE_BYTES);
      inFlight.push(
        stageUploadData(id, at, piece).then(
          () => {
            sent += piece.length;
            report();
          },
          (err: unknown) => {
            failure ??= err;
          },
        ),
      );
      if (inFlight.length >= PIECES_IN_FLIGHT) await inFlight.shift();
    }
    await Promise.all(inFlight);
    if (failure !== null) throw failure;
    if (stopping.has(id)) throw UPLOAD_CANCELLED;
    return await uploadStaged(sessionId, id, filename, remoteDirPath);
  } catch (err) {
    await Promise.all(inFlight);
    discard(id);
    // A stop was the user's: its card has gone already.
    if (err !== UPLOAD_CANCELLED) report(errorText(err));
    throw err;
  } finally {
    stopping.delete(id);
  }
}
