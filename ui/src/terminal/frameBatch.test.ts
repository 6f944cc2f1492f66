import { describe, expect, it } from 'vitest';
import { FrameBatch } from './frameBatch';

function rig() {
  const frames: (() => void)[] = [];
  const writes: { text: string; done?: () => void }[] = [];
  const batch = new FrameBatch(
    (data, done) => writes.push({ text: new TextDecoder().decode(data), done }),
    (run) => frames.push(run),
  );
  const frame = () => frames.splice(0).forEach((run) => run());
  return { batch, frames, writes, frame };
}

describe('FrameBatch', () => {
  it('hands one frame’s output over as one write, and its callbacks in order once that is done', () => {
    const r = rig();
    const done: string[] = [];
    r.batch.push(new TextEncoder().encode('ab'), () => done.push('ab'));
    r.batch.push(new TextEncoder().encode('c'));
    r.batch.push(new Uint8Array(0), () => done.push('marker'));
    r.batch.push(new TextEncoder().encode('d'), () => done.push('d'));
    expect(r.frames).toHaveLength(1);
    expect(r.writes).toEqual([]);
    r.frame();
    expect(r.writes.map((w) => w.text)).toEqual(['abcd']);
    expect(done).toEqual([]);
    r.writes[0].done!();
    expect(done).toEqual(['ab', 'marker', 'd']);

    r.batch.push(new TextEncoder().encode('e'));
    r.frame();
    expect(r.writes.map((w) => w.text)).toEqual(['abcd', 'e']);
    expect(r.writes[1].done).toBeUndefined();
  });

  it('after close, what waited and what comes is dropped', () => {
    const r = rig();
    r.batch.push(new TextEncoder().encode('x'), () => {
      throw new Error('not after close');
    });
    r.batch.close();
    r.batch.push(new TextEncoder().encode('y'));
    r.frame();
    expect(r.writes).toEqual([]);
  });
});
