import { describe, expect, it } from 'vitest';
import { FrameBatch, LOW_WATER_BYTES } from './frameBatch';

function rig() {
  const frames: (() => void)[] = [];
  const writes: { size: number; done?: () => void }[] = [];
  let queued = 0;
  const batch = new FrameBatch(
    (data, done) => writes.push({ size: data.length, done }),
    (run) => frames.push(run),
    () => queued,
  );
  const frame = () => frames.splice(0).forEach((run) => run());
  return { batch, frames, writes, frame, setQueued: (n: number) => void (queued = n) };
}

describe('FrameBatch', () => {
  it('output goes on at once while the emulator has little queued: an echo waits for no frame', () => {
    const r = rig();
    r.batch.push(new Uint8Array(1));
    r.batch.push(new Uint8Array(100 * 1024)); // a flood's first piece too
    expect(r.writes.map((w) => w.size)).toEqual([1, 100 * 1024]);
    expect(r.frames).toHaveLength(0);
  });

  it('while it has a backlog, output waits and goes as one write once the backlog is low or at the next frame', () => {
    const r = rig();
    const done: string[] = [];
    r.setQueued(LOW_WATER_BYTES);
    r.batch.push(new Uint8Array(40 * 1024), () => done.push('a'));
    r.batch.push(new Uint8Array(100 * 1024), () => done.push('b'));
    r.batch.push(new Uint8Array(0), () => done.push('marker'));
    expect(r.writes).toEqual([]);
    r.batch.drained(); // still a backlog
    expect(r.writes).toEqual([]);
    r.setQueued(LOW_WATER_BYTES - 1);
    r.batch.drained();
    // One write; its callbacks in order once it is done.
    expect(r.writes.map((w) => w.size)).toEqual([140 * 1024]);
    expect(done).toEqual([]);
    r.writes[0].done!();
    expect(done).toEqual(['a', 'b', 'marker']);

    r.setQueued(LOW_WATER_BYTES);
    r.batch.push(new Uint8Array(10));
    r.frame(); // a frame hands on what waits whatever the backlog
    expect(r.writes.map((w) => w.size)).toEqual([140 * 1024, 10]);
    r.frame(); // nothing left: nothing more
    expect(r.writes).toHaveLength(2);
  });

  it('after close, what waited and what comes is dropped', () => {
    const r = rig();
    r.setQueued(LOW_WATER_BYTES);
    r.batch.push(new Uint8Array(1), () => {
      throw new Error('not after close');
    });
    r.batch.close();
    r.batch.push(new Uint8Array(1));
    r.frame();
    r.batch.drained();
    expect(r.writes).toEqual([]);
  });
});
