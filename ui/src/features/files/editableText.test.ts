import { describe, expect, it } from 'vitest';
import { decodeEditable, encodeEdited } from './editableText';

const bytes = (...parts: (string | number[])[]) =>
  Uint8Array.from(
    parts.flatMap((p) => (typeof p === 'string' ? [...new TextEncoder().encode(p)] : p)),
  );
const text = (b: Uint8Array) => JSON.stringify(Buffer.from(b).toString('latin1'));

describe('a text file in the editor', () => {
  const files: [string, Uint8Array, string][] = [
    ['CRLF', bytes('line1\r\nline2\r\n'), 'line1\nline2\n'],
    ['LF without a last line break', bytes('a\nb'), 'a\nb'],
    ['old Mac CR', bytes('a\rb\r'), 'a\nb\n'],
    ['mixed', bytes('a\r\nb\nc\rd'), 'a\nb\nc\nd'],
    ['a byte-order mark', bytes([0xef, 0xbb, 0xbf], 'x\r\n'), 'x\n'],
    ['bytes that are not UTF-8', bytes('ok ', [0xff, 0xc3], '\r\nend'), 'ok \ufffd\ufffd\nend'],
    ['empty', bytes(), ''],
    ['Hangul', bytes('한글\r\n'), '한글\n'],
  ];

  it.each(files)(
    '%s: shown with "\\n" line breaks, saved unchanged as the same bytes',
    (_, b, shown) => {
      const file = decodeEditable([...b]);
      expect(file.text).toBe(shown);
      expect(text(encodeEdited(file, shown).bytes)).toBe(text(b));
    },
  );

  it.each([
    // name, file, edited text, saved bytes
    [
      'a line typed in CRLF',
      'line1\r\nline2\r\n',
      'line1\ntyped\nline2\n',
      'line1\r\ntyped\r\nline2\r\n',
    ],
    ['a line changed in CRLF', 'a\r\nb\r\nc\r\n', 'a\nB\nc\n', 'a\r\nB\r\nc\r\n'],
    ['a break added at the end', 'a\r\nb', 'a\nb\n', 'a\r\nb\r\n'],
    ['the last break removed', 'a\r\nb\r\n', 'a\nb', 'a\r\nb'],
    ['LF stays LF', 'a\nb\n', 'a\nx\nb\n', 'a\nx\nb\n'],
    [
      'mixed keeps each kept line break',
      'a\r\nb\nc\r\nd\r\n',
      'a\nb\nc\nd\nnew\n',
      'a\r\nb\nc\r\nd\r\nnew\r\n',
    ],
    ['CR only', 'a\rb\r', 'a\rb\nc\n', 'a\rb\rc\r'],
    ['everything replaced', 'a\r\nb\r\n', 'x\ny', 'x\r\ny'],
    ['everything deleted', 'a\r\nb\r\n', '', ''],
  ])('%s', (_, file, edited, saved) => {
    expect(text(encodeEdited(decodeEditable(bytes(file)), edited).bytes)).toBe(text(bytes(saved)));
  });

  it('keeps the bytes of untouched lines: a mark, invalid bytes, and edits far apart', () => {
    const lines = Array.from({ length: 3000 }, (_, i) => `line ${i}`);
    const source = bytes(
      [0xef, 0xbb, 0xbf],
      [0xfe],
      '\r\n',
      lines.join('\r\n'),
      '\n',
      [0xc3],
      '\r\n',
    );
    const file = decodeEditable(source);
    const edited = file.text.split('\n');
    edited[10] = 'changed';
    edited.splice(2500, 0, 'inserted');
    const saved = encodeEdited(file, edited.join('\n')).bytes;
    const expected = ['\ufffd', ...lines, '\ufffd', ''];
    expected[10] = 'changed';
    expected.splice(2500, 0, 'inserted');
    expect(decodeEditable(saved).text).toBe(expected.join('\n'));
    // Only the two edited lines differ from the original bytes.
    const back = [...edited];
    back[10] = file.text.split('\n')[10];
    back.splice(2500, 1);
    expect(text(encodeEdited(decodeEditable(saved), back.join('\n')).bytes)).toBe(text(source));
  });

  it('a text pasted with CRLF counts as the same lines', () => {
    const file = decodeEditable(bytes('a\r\nb\r\n'));
    expect(text(encodeEdited(file, 'a\r\nb\r\nc\r\n').bytes)).toBe(text(bytes('a\r\nb\r\nc\r\n')));
  });
});

describe('a file that is not UTF-8', () => {
  const latin1 = (t: string) => Uint8Array.from(t, (c) => c.charCodeAt(0));
  // "한글" in EUC-KR, which partly decodes as other characters.
  const eucKr = [0xc7, 0xd1, 0xb1, 0xdb];

  it('counts the sequences it cannot show', () => {
    expect(decodeEditable(latin1('caf\xe9\r\nna\xefve\r\n')).undecodable).toBe(2);
    expect(decodeEditable(bytes('Hangul ', eucKr)).undecodable).toBe(2);
    expect(decodeEditable(bytes('한글 \ufffd\r\n')).undecodable).toBe(0);
  });

  it.each<[string, Uint8Array, (shown: string) => string, Uint8Array, number]>([
    [
      'a letter typed into a Latin-1 line keeps its other bytes',
      latin1('caf\xe9\r\nthé\r\n'.replace('é', '\xe9')),
      (t) => `Z${t}`,
      latin1('Zcaf\xe9\r\nth\xe9\r\n'),
      0,
    ],
    [
      'an EUC-KR line edited at both ends',
      bytes('x ', eucKr, ' y\n'),
      (t) => t.replace('x ', 'abc ').replace(' y', ' z!'),
      bytes('abc ', eucKr, ' z!\n'),
      0,
    ],
    [
      'a line joined to the next and a new line typed',
      latin1('a\xe9\nb\xe8\n'),
      (t) => t.replace('\n', ' ') + 'new\n',
      Uint8Array.from([...latin1('a\xe9 b\xe8\n'), ...bytes('new\n')]),
      0,
    ],
    [
      'a line holding such bytes deleted',
      latin1('keep\nga\xefe\nkeep too\n'),
      (t) => t.replace(/ga.e\n/, ''),
      latin1('keep\nkeep too\n'),
      0,
    ],
    [
      'a line holding such bytes moved: they are written as U+FFFD',
      latin1('one \xe9\ntwo\n'),
      () => 'two\none \ufffd\n',
      bytes('two\none \ufffd\n'),
      1,
    ],
  ])('%s', (_, file, edit, saved, replaced) => {
    const source = decodeEditable(file);
    const out = encodeEdited(source, edit(source.text));
    expect(text(out.bytes)).toBe(text(saved));
    expect(out.replaced).toBe(replaced);
  });

  it('an insertion anywhere in any bytes changes nothing else', () => {
    // Seeded, so a failure shows the same file again.
    let seed = 7;
    const random = (n: number) => {
      seed = (seed * 1103515245 + 12345) & 0x7fffffff;
      return seed % n;
    };
    const pool = [0x0a, 0x0d, 0x41, 0x80, 0xbf, 0xc2, 0xc3, 0xe0, 0xed, 0xef, 0xf0, 0xf4, 0xff];
    for (let round = 0; round < 300; round++) {
      const file = Uint8Array.from({ length: 1 + random(40) }, () =>
        random(3) === 0 ? random(256) : pool[random(pool.length)],
      );
      const source = decodeEditable(file);
      // Typed at a character boundary of the shown text: the bytes before it and after it stay.
      const chars = Array.from(source.text);
      const at = random(chars.length + 1);
      const edited = [...chars.slice(0, at), '가', ...chars.slice(at)].join('');
      const out = encodeEdited(source, edited);
      expect(out.replaced).toBe(0);
      expect(decodeEditable(out.bytes).text).toBe(edited);
      const cut = out.bytes.length - file.length;
      expect(cut).toBe(3);
      let split = 0;
      while (split < file.length && out.bytes[split] === file[split]) split++;
      expect(text(out.bytes.subarray(0, split))).toBe(text(file.subarray(0, split)));
      expect(text(out.bytes.subarray(split + 3))).toBe(text(file.subarray(split)));
      expect(text(out.bytes.subarray(split, split + 3))).toBe(text(bytes('가')));
    }
  });
});
