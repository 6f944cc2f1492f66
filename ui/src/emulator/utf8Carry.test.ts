import { describe, expect, it } from 'vitest';
import { splitUtf8Chunk } from './utf8Carry';

const enc = (s: string) => Array.from(new TextEncoder().encode(s));

/** Feeds chunks through the carry the way the terminal view does and returns what was written. */
function feed(chunks: number[][]) {
  let carry: Uint8Array = new Uint8Array(0);
  const writes: number[][] = [];
  for (const c of chunks) {
    const r = splitUtf8Chunk(carry, c);
    carry = r.carry;
    if (r.write) writes.push(Array.from(r.write));
  }
  return { writes, carry: Array.from(carry) };
}

describe('UTF-8 carry across output chunks', () => {
  const han = enc('한'); // 3 bytes
  const emoji = enc('😀'); // 4 bytes

  it.each([
    ['3-byte split 1+2', [...enc('a'), han[0]], han.slice(1)],
    ['3-byte split 2+1', [...enc('ab'), ...han.slice(0, 2)], han.slice(2)],
    ['4-byte split 1+3', [emoji[0]], emoji.slice(1)],
    ['4-byte split 3+1', [...enc('x'), ...emoji.slice(0, 3)], emoji.slice(3)],
  ])(
    '%s: nothing of the split character is written before the second chunk',
    (_n, first, second) => {
      const r1 = feed([first]);
      expect(
        new TextDecoder('utf-8', { fatal: true }).decode(Uint8Array.from(r1.writes.flat())),
      ).not.toContain('\ufffd');
      const r = feed([first, second]);
      const text = new TextDecoder('utf-8', { fatal: true }).decode(
        Uint8Array.from(r.writes.flat()),
      );
      expect(text).toBe(new TextDecoder().decode(Uint8Array.from([...first, ...second])));
      expect(r.carry).toEqual([]);
      // The last write holds the whole character, never a fragment.
      expect(
        r.writes.every((w) => {
          try {
            new TextDecoder('utf-8', { fatal: true }).decode(Uint8Array.from(w));
            return true;
          } catch {
            return false;
          }
        }),
      ).toBe(true);
    },
  );

  it('holds back a lead byte alone and writes nothing for it', () => {
    const r = feed([[han[0]]]);
    expect(r.writes).toEqual([]);
    expect(r.carry).toEqual([han[0]]);
  });

  it.each([
    ['ascii', enc('hello')],
    ['ends after a 3-byte char', enc('echo 한글')],
    ['ends after a 4-byte char', enc('ok 😀')],
  ])('a chunk ending on a boundary (%s) is written whole with no carry', (_n, bytes) => {
    expect(feed([bytes])).toEqual({ writes: [bytes], carry: [] });
  });

  it.each([
    ['only continuation bytes', [0x80, 0x81, 0xbf]],
    ['ends in a byte that is no lead', [0x41, 0xff]],
    ['too many continuation bytes after a lead', [0xe0, 0x80, 0x80, 0x80, 0x80]],
    ['complete 2-byte char after stray continuation', [0x80, 0xc3, 0xa9]],
  ])('stray bytes (%s) are written whole', (_n, bytes) => {
    expect(feed([bytes])).toEqual({ writes: [bytes], carry: [] });
  });

  it('a character split over three chunks comes out once, whole', () => {
    const r = feed([[emoji[0]], [emoji[1], emoji[2]], [emoji[3], 0x21]]);
    expect(r.writes).toEqual([[...emoji, 0x21]]);
  });
});
