// Terminal output in serve mode travels in binary WebSocket frames of its own.

/** The kind byte of a binary frame that carries terminal output. */
export const OUTPUT_FRAME = 1;
/** ... that carries a session's recent output, once, after a watch that asked for it. */
export const REPLAY_FRAME = 2;

const latin1 = new TextDecoder('latin1');

export interface DecodedOutput {
  session_id: string;
  data: Uint8Array;
  replay?: true;
}

/**
 * Terminal output travels as bytes: [kind][id length][session id][output bytes]. Decoded to the
 * "session:output" payload, with `data` a view on the frame (no copy).
 */
export function decodeOutputFrame(frame: ArrayBuffer): DecodedOutput | null {
  const bytes = new Uint8Array(frame);
  if (bytes.length < 2 || (bytes[0] !== OUTPUT_FRAME && bytes[0] !== REPLAY_FRAME)) return null;
  const idEnd = 2 + bytes[1];
  if (bytes.length < idEnd) return null;
  const session_id = latin1.decode(bytes.subarray(2, idEnd));
  const data = bytes.subarray(idEnd);
  return bytes[0] === REPLAY_FRAME ? { session_id, data, replay: true } : { session_id, data };
}
