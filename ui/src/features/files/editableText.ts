// A text file as the editor shows it, and the bytes it is saved as. The editor (a text area)
// sees every line break as "\n" and no byte-order mark; saving puts back the file's own bytes
// for everything the user left alone (a line's break, a byte-order mark, even bytes that are not
// UTF-8, down to the characters of an edited line), and writes what was typed as UTF-8, with
// the line break the file mostly uses.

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
  /** Byte sequences that are not UTF-8, each shown as one U+FFFD (0 for a UTF-8 file). */
  readonly undecodable: number;
}

/** The bytes a save writes, and how many sequences that were not UTF-8 it turns into U+FFFD. */
export interface EncodedEdit {
  bytes: Uint8Array;
  replaced: number;
}

const BOM = [0xef, 0xbb, 0xbf];
// Invalid sequences become U+FFFD; the byte-order mark is handled here, not by the decoder.
const decoder = new TextDecoder('utf-8', { ignoreBOM: true });
const strictDecoder = new TextDecoder('utf-8', { ignoreBOM: true, fatal: true });
const encoder = new TextEncoder();
const REPLACEMENT = '\ufffd';

// Past this many differing lines (or characters, within a changed stretch) a save rewrites the
// differing stretch as a whole instead of searching further for what it kept.
const MAX_EDITS = 500;
// A changed stretch longer than this (in characters, old and new together) is rewritten whole.
const MAX_CHARACTER_DIFF = 200_000;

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
  return {
    text: texts.join('\n'),
    bytes,
    bomLength,
    lines,
    newline: dominantNewline(counts),
    undecodable: countUndecodable(bytes.subarray(bomLength)),
  };
}

function countUndecodable(bytes: Uint8Array): number {
  try {
    strictDecoder.decode(bytes);
    return 0;
  } catch {
    return decodeSpans(bytes, 0, bytes.length).filter((c) => c.invalid).length;
  }
}

/**
 * What a lead byte starts (WHATWG's UTF-8 decoder): how many bytes follow, the bits it gives,
 * and the range the second byte must be in; null for a byte that cannot lead.
 */
function leadOf(b: number): { need: number; cp: number; lower: number; upper: number } | null {
  if (b >= 0xc2 && b <= 0xdf) return { need: 1, cp: b & 0x1f, lower: 0x80, upper: 0xbf };
  if (b >= 0xe0 && b <= 0xef)
    return {
      need: 2,
      cp: b & 0x0f,
      lower: b === 0xe0 ? 0xa0 : 0x80,
      upper: b === 0xed ? 0x9f : 0xbf,
    };
  if (b >= 0xf0 && b <= 0xf4)
    return {
      need: 3,
      cp: b & 0x07,
      lower: b === 0xf0 ? 0x90 : 0x80,
      upper: b === 0xf4 ? 0x8f : 0xbf,
    };
  return null;
}

/** One character of a stretch of the file, with the bytes it came from. */
interface SpanChar {
  text: string;
  start: number;
  end: number;
  /** A U+FFFD that stands for bytes that are not UTF-8. */
  invalid: boolean;
}

/**
 * The characters of bytes[start, end) as the UTF-8 decoder shows them (one U+FFFD for each
 * sequence that is not UTF-8, as TextDecoder replaces them), each line break ("\r\n", "\r"
 * or "\n") as one "\n". A line break always ends a sequence, so a stretch that starts at a line
 * start decodes as it does within the whole file.
 */
function decodeSpans(bytes: Uint8Array, start: number, end: number): SpanChar[] {
  const out: SpanChar[] = [];
  let at = start;
  const push = (text: string, from: number, to: number, invalid = false) =>
    out.push({ text, start: from, end: to, invalid });
  while (at < end) {
    const b = bytes[at];
    if (b === 0x0d) {
      const to = at + 1 < end && bytes[at + 1] === 0x0a ? at + 2 : at + 1;
      push('\n', at, to);
      at = to;
      continue;
    }
    if (b < 0x80) {
      push(String.fromCharCode(b), at, at + 1);
      at++;
      continue;
    }
    const lead = leadOf(b);
    if (!lead) {
      push(REPLACEMENT, at, at + 1, true);
      at++;
      continue;
    }
    let { cp, lower, upper } = lead;
    let next = at + 1;
    let ok = true;
    for (let k = 0; k < lead.need; k++, next++) {
      const c = next < end ? bytes[next] : -1;
      if (c < lower || c > upper) {
        ok = false;
        break;
      }
      cp = (cp << 6) | (c & 0x3f);
      lower = 0x80;
      upper = 0xbf;
    }
    // A broken sequence is one U+FFFD up to the byte that broke it, which is read again.
    if (ok) push(String.fromCodePoint(cp), at, next);
    else push(REPLACEMENT, at, next, true);
    at = next;
  }
  return out;
}

function dominantNewline(counts: Record<Newline, number>): Newline {
  if (counts['\r\n'] === 0 && counts['\r'] === 0) return '\n';
  if (counts['\r\n'] >= counts['\n'] && counts['\r\n'] >= counts['\r']) return '\r\n';
  return counts['\r'] > counts['\n'] ? '\r' : '\n';
}

/** The bytes of `text` as an edit of `source`. */
export function encodeEdited(source: EditableText, text: string): EncodedEdit {
  if (text === source.text) return { bytes: source.bytes, replaced: 0 };
  const next = text.replace(/\r\n?/g, '\n').split('\n');
  const kept = keptItems(
    source.lines.map((l) => l.text),
    next,
  );
  const out = new ByteRuns(source.bytes);
  out.copy(0, source.bomLength);
  const newline = encoder.encode(source.newline);
  let replaced = 0;
  const last = next.length - 1;
  let previous = -1; // the source line kept last
  for (let j = 0; j <= last;) {
    const i = kept[j];
    if (i >= 0) {
      const old = source.lines[i];
      if (j === last) out.copy(old.start, old.end);
      else if (old.breakEnd > old.end) out.copy(old.start, old.breakEnd);
      else {
        out.copy(old.start, old.end);
        out.add(newline);
      }
      previous = i;
      j++;
      continue;
    }
    // A stretch of new or changed lines, and the source lines it stands in place of.
    let j1 = j;
    while (j1 < last && kept[j1 + 1] < 0) j1++;
    const following = j1 < last ? kept[j1 + 1] : source.lines.length;
    const stretch = next.slice(j, j1 + 1).join('\n') + (j1 < last ? '\n' : '');
    replaced += rewriteStretch(source, previous + 1, following - 1, stretch, out);
    j = j1 + 1;
  }
  return { bytes: out.bytes(), replaced };
}

/**
 * Writes `stretch` in place of source lines first..last (none when last < first), keeping the
 * bytes of every character the user did not change; the count of sequences that were not
 * UTF-8 that it could not keep.
 */
function rewriteStretch(
  source: EditableText,
  first: number,
  last: number,
  stretch: string,
  out: ByteRuns,
): number {
  const typed = Array.from(stretch);
  const old =
    first <= last
      ? decodeSpans(source.bytes, source.lines[first].start, source.lines[last].breakEnd)
      : [];
  const keptChars =
    old.length > 0 && old.length + typed.length <= MAX_CHARACTER_DIFF
      ? keptItems(
          old.map((c) => c.text),
          typed,
        )
      : new Int32Array(typed.length).fill(-1);
  let replaced = 0;
  let pending = ''; // typed text waiting to be encoded in one piece
  const flush = () => {
    if (pending) out.add(encoder.encode(pending));
    pending = '';
  };
  typed.forEach((ch, k) => {
    const from = keptChars[k];
    if (from >= 0) {
      flush();
      out.copy(old[from].start, old[from].end);
      return;
    }
    if (ch === REPLACEMENT && source.undecodable > 0) replaced++;
    pending += ch === '\n' ? source.newline : ch;
  });
  flush();
  return replaced;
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
 * For each item of `b`, the index of the item of `a` it keeps unchanged, or -1: the longest
 * common subsequence (the shortest edit, Myers' greedy search) between the common head and tail.
 */
function keptItems(a: readonly string[], b: readonly string[]): Int32Array {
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
  const max = Math.min(n + m, MAX_EDITS);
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
