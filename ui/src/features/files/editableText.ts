// A text file as the editor shows it, and the bytes it is saved as. The editor (a text area)
// sees every line break as "\n" and no byte-order mark; saving puts back the file's own bytes
// for every line the user left alone (its line break, a byte-order mark, even bytes that are
// not UTF-8), and writes new or changed lines with the line break the file mostly uses.

type Newline = '\r\n' | '\n' | '\r';

interface SourceLine {
  text: string;
  /** Byte range of the line's content, then of its line break (empty on the last line). */
  start: number;
  end: number;
  breakEnd: number;
}

export interface EditableText {
  /** What the editor shows. */
  readonly text: string;
  readonly bytes: Uint8Array;
  readonly bomLength: number;
  readonly lines: readonly SourceLine[];
  readonly newline: Newline;
}

const BOM = [0xef, 0xbb, 0xbf];
// Invalid sequences become U+FFFD; the byte-order mark is handled here, not by the decoder.
const decoder = new TextDecoder('utf-8', { ignoreBOM: true });
const encoder = new TextEncoder();

// Past this many differing lines a save rewrites the differing stretch as a whole instead of
// searching further for the lines it kept.
const MAX_LINE_EDITS = 500;

export function decodeEditable(input: Uint8Array | readonly number[]): EditableText {
  const bytes = input instanceof Uint8Array ? input : Uint8Array.from(input);
  const bomLength = BOM.every((b, i) => bytes[i] === b) ? 3 : 0;
  // "\r" and "\n" always decode to themselves, so the decoded lines match the byte lines.
  const texts = decoder.decode(bytes.subarray(bomLength)).split(/\r\n|\r|\n/);
  const lines: SourceLine[] = [];
  const counts = { '\r\n': 0, '\n': 0, '\r': 0 };
  let start = bomLength;
  let lf = bytes.indexOf(0x0a, start);
  let cr = bytes.indexOf(0x0d, start);
  for (;;) {
    const end = lf < 0 ? cr : cr < 0 ? lf : Math.min(lf, cr);
    if (end < 0) break;
    const kind: Newline = end === lf ? '\n' : bytes[end + 1] === 0x0a ? '\r\n' : '\r';
    const breakEnd = end + kind.length;
    counts[kind]++;
    lines.push({ text: texts[lines.length], start, end, breakEnd });
    start = breakEnd;
    if (lf >= 0 && lf < start) lf = bytes.indexOf(0x0a, start);
    if (cr >= 0 && cr < start) cr = bytes.indexOf(0x0d, start);
  }
  lines.push({ text: texts[lines.length], start, end: bytes.length, breakEnd: bytes.length });
  return { text: texts.join('\n'), bytes, bomLength, lines, newline: dominantNewline(counts) };
}

function dominantNewline(counts: Record<Newline, number>): Newline {
  if (counts['\r\n'] === 0 && counts['\r'] === 0) return '\n';
  if (counts['\r\n'] >= counts['\n'] && counts['\r\n'] >= counts['\r']) return '\r\n';
  return counts['\r'] > counts['\n'] ? '\r' : '\n';
}

/** The bytes of `text` as an edit of `source`. */
export function encodeEdited(source: EditableText, text: string): Uint8Array {
  if (text === source.text) return source.bytes;
  const next = text.replace(/\r\n?/g, '\n').split('\n');
  const kept = keptLines(
    source.lines.map((l) => l.text),
    next,
  );
  const out = new ByteRuns(source.bytes);
  out.copy(0, source.bomLength);
  const newline = encoder.encode(source.newline);
  next.forEach((line, j) => {
    const last = j === next.length - 1;
    const i = kept[j];
    if (i < 0) {
      out.add(encoder.encode(line));
      if (!last) out.add(newline);
      return;
    }
    const old = source.lines[i];
    if (last) out.copy(old.start, old.end);
    else if (old.breakEnd > old.end) out.copy(old.start, old.breakEnd);
    else {
      out.copy(old.start, old.end);
      out.add(newline);
    }
  });
  return out.bytes();
}

/** Output built from ranges of a source (neighbouring ranges joined) and new bytes. */
class ByteRuns {
  private parts: Uint8Array[] = [];
  private runStart = 0;
  private runEnd = 0;
  constructor(private readonly source: Uint8Array) {}

  copy(start: number, end: number) {
    if (start === this.runEnd && this.runEnd > this.runStart) {
      this.runEnd = end;
      return;
    }
    this.flush();
    this.runStart = start;
    this.runEnd = end;
  }
  add(bytes: Uint8Array) {
    this.flush();
    this.parts.push(bytes);
  }
  bytes(): Uint8Array {
    this.flush();
    const out = new Uint8Array(this.parts.reduce((n, p) => n + p.length, 0));
    let at = 0;
    for (const p of this.parts) {
      out.set(p, at);
      at += p.length;
    }
    return out;
  }
  private flush() {
    if (this.runEnd > this.runStart)
      this.parts.push(this.source.subarray(this.runStart, this.runEnd));
    this.runStart = this.runEnd = 0;
  }
}

/**
 * For each line of `b`, the index of the line of `a` it keeps unchanged, or -1: the longest
 * common subsequence of lines (the shortest edit, Myers' greedy search) between the common
 * head and tail.
 */
function keptLines(a: readonly string[], b: readonly string[]): Int32Array {
  const kept = new Int32Array(b.length).fill(-1);
  let head = 0;
  while (head < a.length && head < b.length && a[head] === b[head]) {
    kept[head] = head;
    head++;
  }
  let tail = 0;
  while (
    tail < a.length - head &&
    tail < b.length - head &&
    a[a.length - 1 - tail] === b[b.length - 1 - tail]
  ) {
    kept[b.length - 1 - tail] = a.length - 1 - tail;
    tail++;
  }
  const pairs = shortestEdit(a.slice(head, a.length - tail), b.slice(head, b.length - tail));
  for (const [i, j] of pairs) kept[head + j] = head + i;
  return kept;
}

/** The pairs (index in a, index in b) of equal lines that the shortest edit keeps. */
function shortestEdit(a: readonly string[], b: readonly string[]): [number, number][] {
  const n = a.length;
  const m = b.length;
  const max = Math.min(n + m, MAX_LINE_EDITS);
  const offset = max + 1;
  // v[offset + k]: the furthest x reached on diagonal k; each round's start is kept, cut to
  // the diagonals that round can reach.
  const v = new Int32Array(2 * max + 3);
  const rounds: Int32Array[] = [];
  for (let d = 0; d <= max; d++) {
    rounds.push(v.slice(offset - d - 1, offset + d + 2));
    const prev = rounds[d];
    for (let k = -d; k <= d; k += 2) {
      let x = fromAbove(prev, d, k) ? prev[k + 1 + d + 1] : prev[k - 1 + d + 1] + 1;
      let y = x - k;
      while (x < n && y < m && a[x] === b[y]) {
        x++;
        y++;
      }
      v[offset + k] = x;
      if (x >= n && y >= m) return backtrack(rounds, d, n, m);
    }
  }
  return [];
}

/** Whether round d reaches diagonal k by a step down (a line of b inserted). */
function fromAbove(prev: Int32Array, d: number, k: number): boolean {
  return k === -d || (k !== d && prev[k - 1 + d + 1] < prev[k + 1 + d + 1]);
}

function backtrack(rounds: Int32Array[], d: number, n: number, m: number): [number, number][] {
  const pairs: [number, number][] = [];
  let x = n;
  let y = m;
  for (let step = d; step > 0; step--) {
    const prev = rounds[step];
    const k = x - y;
    const down = fromAbove(prev, step, k);
    const prevK = down ? k + 1 : k - 1;
    const prevX = prev[prevK + step + 1];
    const startX = down ? prevX : prevX + 1;
    while (x > startX) pairs.push([--x, --y]);
    x = prevX;
    y = prevX - prevK;
  }
  while (x > 0) pairs.push([--x, --y]);
  return pairs;
}
