// Random reports against the OSC 7 parser: shells and remote hosts send whatever they like, so
// the parser must never throw, and a directory it is given in the usual encoded form must come
// back unchanged. Seeded, so a failure is reproducible from the printed seed.
import { describe, expect, it } from 'vitest';
import { parseOsc7 } from './osc7';

function generator(seed: number) {
  let state = seed >>> 0 || 1;
  const next = () => {
    state ^= state << 13;
    state ^= state >>> 17;
    state ^= state << 5;
    return (state >>> 0) / 0x100000000;
  };
  const below = (n: number) => Math.floor(next() * n);
  return { next, below };
}

const PIECES = [
  'file://',
  'host',
  '/',
  '%',
  '%2F',
  '%E0',
  '%ED%95%9C',
  '%00',
  '[',
  ']',
  ':',
  'C:',
  '?',
  '#',
  '\\',
  '..',
  ' ',
  '\u0007',
  '\u001b',
  '\ud800',
  '한',
  'x',
];

function randomReport(rng: ReturnType<typeof generator>): string {
  let out = '';
  const count = rng.below(12);
  for (let i = 0; i < count; i++) {
    out +=
      rng.next() < 0.7 ? PIECES[rng.below(PIECES.length)] : String.fromCharCode(rng.below(0x3000));
  }
  return out;
}

// A directory as a shell spells it in a file URL: every byte but the separators escaped.
function encodePath(path: string): string {
  return path
    .split('/')
    .map((segment) => encodeURIComponent(segment).replace(/\./g, '%2E'))
    .join('/');
}

function randomDirectory(rng: ReturnType<typeof generator>): string {
  const names = ['src', '한 dir', 'a b', '100%', 'q?x', 'h#1', 'back\\slash', '~me', 'é'];
  let path = '';
  const depth = 1 + rng.below(5);
  for (let i = 0; i < depth; i++) path += '/' + names[rng.below(names.length)];
  return path;
}

// Generous: the run shares the machine with the rest of the test set.
describe('OSC 7 parser under random reports', { timeout: 30_000 }, () => {
  const seed = 20261215;

  it('never throws and gives a non-empty path or nothing', () => {
    const rng = generator(seed);
    const bad: string[] = [];
    for (let i = 0; i < 5000 && bad.length < 5; i++) {
      const report = randomReport(rng);
      try {
        if (parseOsc7(report) === '') bad.push(report);
      } catch {
        bad.push(report);
      }
    }
    expect(bad, `seed ${seed}`).toEqual([]);
  });

  it('gives back any encoded directory exactly', () => {
    const rng = generator(seed + 1);
    const bad: string[] = [];
    for (let i = 0; i < 2000 && bad.length < 5; i++) {
      const dir = randomDirectory(rng);
      if (parseOsc7('file://host' + encodePath(dir)) !== dir) bad.push(dir);
    }
    expect(bad, `seed ${seed + 1}`).toEqual([]);
  });
});
