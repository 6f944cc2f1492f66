// Output chunks from the core may end in the middle of a UTF-8 sequence. The
// emulator decodes bytes itself, so we only hold back an incomplete tail until
// the next chunk of the same session arrives.

export interface CarrySplit {
  /** Bytes ready for the emulator, or null when there is nothing to write. */
  write: Uint8Array | null;
  /** Bytes to hold back for the next chunk (empty when none). */
  carry: Uint8Array;
}

const EMPTY = new Uint8Array(0);

function sequenceLength(lead: number): number {
  if ((lead & 0x80) === 0) return 1;
  if ((lead & 0xe0) === 0xc0) return 2;
  if ((lead & 0xf0) === 0xe0) return 3;
  if ((lead & 0xf8) === 0xf0) return 4;
  return 0;
}

/** Index at which an incomplete trailing sequence starts, or -1 when the buffer ends cleanly. */
export function findUtf8Cut(bytes: Uint8Array): number {
  let i = bytes.length - 1;
  let continuation = 0;
  // A sequence is at most 4 bytes: no need to walk further than 3 continuation bytes.
  while (i >= 0 && continuation < 4 && (bytes[i] & 0xc0) === 0x80) {
    continuation++;
    i--;
  }
  if (i < 0 || continuation >= 4) return -1;
  const len = sequenceLength(bytes[i]);
  if (len === 0) return -1;
  return 1 + continuation < len ? i : -1;
}

function toBytes(data: ArrayLike<number>): Uint8Array {
  return data instanceof Uint8Array ? data : new Uint8Array(data);
}

/** Joins the held-back carry with a new chunk and splits off any incomplete tail. */
export function splitUtf8Chunk(carry: Uint8Array, data: ArrayLike<number>): CarrySplit {
  let bytes: Uint8Array;
  if (carry.length === 0) {
    bytes = toBytes(data);
  } else {
    bytes = new Uint8Array(carry.length + data.length);
    bytes.set(carry, 0);
    bytes.set(data as ArrayLike<number>, carry.length);
  }
  const cut = findUtf8Cut(bytes);
  if (cut < 0) return { write: bytes.length ? bytes : null, carry: EMPTY };
  return {
    write: cut > 0 ? bytes.subarray(0, cut) : null,
    carry: bytes.slice(cut),
  };
}
