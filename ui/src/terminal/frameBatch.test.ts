import { describe, expect, it } from 'vitest';
import { FrameBatch, LOW_WATER_BYTES, MAX_WRITE_BYTES } from './frameBatch';

function rig() {
  const frames: (() => void)[] = [];
  const tasks: (() => void)[] = [];
  const writes: { size: number; done?: () => void }[] = [];
  let queued = 0;
  const batch = new FrameBatch(
    (data, done) => writes.push({ size: data.length, done }),
    (run) => frames.push(run),
    () => queued,
    (run) => tasks.push(run),
  );
  const frame = () => frames.splice(0).forEach((run) => run());
  // The task that runs now ends (its microtasks run), then the next queued task runs; the
  // emulator parses what it hands on at once, in that task.
  const nextTask = async () => {
    await Promise.resolve();
    tasks.splice(0).forEach((run) => run());
    batch.drained();
  };
  return {
    batch,
    frames,
    tasks,
    writes,
    frame,
    nextTask,
    setQueued: (n: number) => void (queued = n),
  };
}

const KIB = 1024;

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

  it('one task hands on a piece of at most MAX_WRITE_BYTES at once; the rest goes a piece a task', async () => {
    const r = rig();
    const sizes = () => r.writes.map((w) => w.size / KIB);
    for (const size of [200, 200, 30, 30, 300]) r.batch.push(new Uint8Array(size * KIB));
    expect(sizes()).toEqual([200]);
    expect(r.frames).toHaveLength(0);
    await r.nextTask();
    expect(sizes()).toEqual([200, 230]);
    await r.nextTask();
    expect(sizes()).toEqual([200, 230, 30]);
    await r.nextTask();
    // A piece larger than the most is not cut: it goes whole, alone.
    expect(sizes()).toEqual([200, 230, 30, 300]);
    expect(300 * KIB).toBeGreaterThan(MAX_WRITE_BYTES);
    await r.nextTask();
    expect(r.writes).toHaveLength(4);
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
