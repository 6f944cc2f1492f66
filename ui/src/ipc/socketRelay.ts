// What the socket worker hands the page: everything the socket brought since the page last
// took a batch, in order, with consecutive output frames of one session joined into one.
// One batch is out at a time: while the page is busy drawing, the worker keeps reading and
// merging, so the socket drains and the page parses few, large pieces.

import { OUTPUT_FRAME } from './outputFrame';

export type RelayItem =
  | { kind: 'open' }
  | { kind: 'close' }
  | { kind: 'error' }
  | { kind: 'message'; data: string | ArrayBuffer };

export type RelayPost = (items: RelayItem[], transfer: ArrayBuffer[]) => void;

interface Held {
  item: RelayItem;
  /** Output frames of one session, joined when the batch goes out. */
  frames?: Uint8Array[];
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
  private out = false;

  constructor(private readonly post: RelayPost) {}

  push(item: RelayItem): void {
    if (item.kind === 'message' && item.data instanceof ArrayBuffer) {
      const frame = new Uint8Array(item.data);
      const header = outputHeader(frame);
      const last = this.held[this.held.length - 1];
      if (header && last?.header && sameBytes(last.header, header)) {
        last.frames!.push(frame);
      } else if (header) {
        this.held.push({ item, frames: [frame], header });
      } else {
        this.held.push({ item });
      }
    } else {
      this.held.push({ item });
    }
    this.send();
  }

  /** The page has handled the last batch. */
  taken(): void {
    this.out = false;
    this.send();
  }

  private send(): void {
    if (this.out || this.held.length === 0) return;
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
    this.out = true;
    this.post(items, transfer);
  }
}
