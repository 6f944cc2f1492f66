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
      expect(text(encodeEdited(file, shown))).toBe(text(b));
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
    expect(text(encodeEdited(decodeEditable(bytes(file)), edited))).toBe(text(bytes(saved)));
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
    const saved = encodeEdited(file, edited.join('\n'));
    const expected = ['\ufffd', ...lines, '\ufffd', ''];
    expected[10] = 'changed';
    expected.splice(2500, 0, 'inserted');
    expect(decodeEditable(saved).text).toBe(expected.join('\n'));
    // Only the two edited lines differ from the original bytes.
    const back = [...edited];
    back[10] = file.text.split('\n')[10];
    back.splice(2500, 1);
    expect(text(encodeEdited(decodeEditable(saved), back.join('\n')))).toBe(text(source));
  });

  it('a text pasted with CRLF counts as the same lines', () => {
    const file = decodeEditable(bytes('a\r\nb\r\n'));
    expect(text(encodeEdited(file, 'a\r\nb\r\nc\r\n'))).toBe(text(bytes('a\r\nb\r\nc\r\n')));
  });
});
