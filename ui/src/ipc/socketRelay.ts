// What the socket worker hands the page: everything the socket brought since the page last
// took a batch, in order, with consecutive output frames of one session joined into one.
// The page takes a batch when it is ready for one: the worker only says that something
// waits, and the page asks for it once it handles that notice. A page busy drawing a frame
// so gets everything that came meanwhile in one batch, not the first piece that came (which
// is all a batch posted at once would hold, the rest waiting a whole turn).
// Output frames are joined here, in the worker's thread (a copy), up to a few of the emulator's
// frames' worth: a flood's batch reaches the page as one piece, which costs its thread one
// message, one write into the emulator and one report back, not one of each per frame.
// A frame as large as the limit goes to the page as it came, handed over without a copy.

import { OUTPUT_FRAME } from './outputFrame';

export type RelayItem =
  | { kind: 'open' }
  | { kind: 'close' }
  | { kind: 'error' }
  | { kind: 'message'; data: string | ArrayBuffer };

/** A batch, or (null) the notice that something waits for the page to take. */
export type RelayPost = (items: RelayItem[] | null, transfer: ArrayBuffer[]) => void;

/** Output frames are joined while together they hold at most this many bytes. */
export const JOIN_LIMIT_BYTES = 2 * 1024 * 1024;

interface Held {
  item: RelayItem;
  /** Output frames of one session, joined when the batch goes out. */
  frames?: Uint8Array[];
  /** Their bytes. */
  bytes?: number;
  /** The frame header ([1][id length][id]) they share. */
  header?: Uint8Array;
}

function outputHeader(frame: Uint8Array): Uint8Array | null {
  if (frame.length < 2 || frame[0] !== OUTPUT_FRAME || frame.length < 2 + frame[1]) return null;
  return frame.subarray(0, 2 + frame[1]);
}

function sameBytes(a: Uint8Array, b: Uint8Array): boolean {
  if (a.length !== b.length) return false;
  for (let i = 0; i < a.length; i++) if (a[i] !== b[i]) return false;
  return true;
}

function joinFrames(header: Uint8Array, frames: Uint8Array[]): ArrayBuffer {
  let length = header.length;
  for (const f of frames) length += f.length - header.length;
  const out = new Uint8Array(length);
  out.set(header, 0);
  let at = header.length;
  for (const f of frames) {
    out.set(f.subarray(header.length), at);
    at += f.length - header.length;
  }
  return out.buffer;
}

export class SocketRelay {
  private held: Held[] = [];
  /** The page has been told that something waits, and has not asked yet. */
  private told = false;
  /** The page has asked, and nothing waited. */
  private asked = false;

  constructor(private readonly post: RelayPost) {}

  push(item: RelayItem): void {
    if (item.kind === 'message' && item.data instanceof ArrayBuffer) {
      const frame = new Uint8Array(item.data);
      const header = outputHeader(frame);
      const last = this.held[this.held.length - 1];
      if (
        header &&
        last?.header &&
        last.bytes! + frame.length <= JOIN_LIMIT_BYTES &&
        sameBytes(last.header, header)
      ) {
        last.frames!.push(frame);
        last.bytes! += frame.length;
      } else if (header) {
        this.held.push({ item, frames: [frame], header, bytes: frame.length });
      } else {
        this.held.push({ item });
      }
    } else {
      this.held.push({ item });
    }
    if (this.asked) this.send();
    else if (!this.told) {
      this.told = true;
      this.post(null, []);
    }
  }

  /** The page is ready for a batch: everything held now, or the next thing that comes. */
  take(): void {
    this.told = false;
    if (this.held.length > 0) this.send();
    else this.asked = true;
  }

  private send(): void {
    this.asked = false;
    const held = this.held;
    this.held = [];
    const transfer: ArrayBuffer[] = [];
    const items = held.map(({ item, frames, header }) => {
      if (!frames || frames.length === 1) {
        if (item.kind === 'message' && item.data instanceof ArrayBuffer) transfer.push(item.data);
        return item;
      }
      const data = joinFrames(header!, frames);
      transfer.push(data);
      return { kind: 'message', data } as RelayItem;
    });
    this.post(items, transfer);
  }
}
