// Terminal output in serve mode travels in binary WebSocket frames of its own.

/** The kind byte of a binary frame that carries terminal output. */
export const OUTPUT_FRAME = 1;

const latin1 = new TextDecoder('latin1');

/**
 * Terminal output travels as bytes: [1][id length][session id][output bytes]. Decoded to the
 * "session:output" payload, with `data` a view on the frame (no copy).
 */
export function decodeOutputFrame(
  frame: ArrayBuffer,
): { session_id: string; data: Uint8Array } | null {
  const bytes = new Uint8Array(frame);
  if (bytes.length < 2 || bytes[0] !== OUTPUT_FRAME) return null;
  const idEnd = 2 + bytes[1];
  if (bytes.length < idEnd) return null;
  return {
    session_id: latin1.decode(bytes.subarray(2, idEnd)),
    data: bytes.subarray(idEnd),
  };
}
