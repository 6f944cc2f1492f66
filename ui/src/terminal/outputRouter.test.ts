import { describe, expect, it } from 'vitest';
import { OutputRouter, type OutputEvent } from './outputRouter';

/** A source the test feeds, counting live subscriptions. */
function source() {
  const handlers = new Set<(e: OutputEvent) => void>();
  let subscriptions = 0;
  return {
    get live() {
      return handlers.size;
    },
    get subscriptions() {
      return subscriptions;
    },
    emit(session_id: string, data: number[]) {
      for (const h of handlers) h({ session_id, data });
    },
    subscribe(h: (e: OutputEvent) => void) {
      subscriptions++;
      handlers.add(h);
      return Promise.resolve(() => void handlers.delete(h));
    },
  };
}

const settle = () => new Promise((r) => setTimeout(r, 0));

describe('output routing by session', () => {
  it('each chunk reaches the views of its own session only, as bytes', () => {
    const src = source();
    const router = new OutputRouter((h) => src.subscribe(h));
    const got: Record<string, number[][]> = { a1: [], a2: [], b: [] };
    router.attach('A', (d) => got.a1.push([...d]));
    router.attach('A', (d) => got.a2.push([...d]));
    router.attach('B', (d) => {
      expect(d).toBeInstanceOf(Uint8Array);
      got.b.push([...d]);
    });
    src.emit('A', [1, 2]);
    src.emit('B', [3]);
    src.emit('C', [4]); // nobody shows C
    expect(got).toEqual({ a1: [[1, 2]], a2: [[1, 2]], b: [[3]] });
    expect(src.subscriptions).toBe(1); // one subscription for every view
  });

  it('a detached view gets nothing more; the last one ends the subscription', async () => {
    const src = source();
    const router = new OutputRouter((h) => src.subscribe(h));
    const got: number[] = [];
    const detachA = router.attach('A', (d) => got.push(...d));
    const detachB = router.attach('B', () => {});
    detachA();
    detachA(); // twice is harmless
    src.emit('A', [9]);
    expect(got).toEqual([]);
    expect(router.sessionCount).toBe(1);
    detachB();
    await settle();
    expect(src.live).toBe(0);
    router.attach('A', (d) => got.push(...d));
    src.emit('A', [7]);
    expect(got).toEqual([7]);
    expect(src.subscriptions).toBe(2);
  });
});

describe('output flow reports', () => {
  function recorder() {
    const reports: string[] = [];
    return {
      reports,
      flow: () => ({
        watch: (id: string) => void reports.push(`watch ${id}`),
        unwatch: (id: string) => void reports.push(`unwatch ${id}`),
        consumed: (id: string, n: number) => void reports.push(`consumed ${id} ${n}`),
      }),
    };
  }

  it('a session is watched while a view shows it, and a chunk is consumed once every view took it', () => {
    const src = source();
    const { reports, flow } = recorder();
    const router = new OutputRouter((h) => src.subscribe(h), flow);
    const pending: (() => void)[] = [];
    const detach1 = router.attach('A', (_d, done) => pending.push(() => done?.(0)));
    const detach2 = router.attach('A', (_d, done) => pending.push(() => done?.(0)));
    src.emit('A', [1, 2, 3]);
    src.emit('B', [9]); // no view: neither watched nor reported
    pending[0]();
    expect(reports).toEqual(['watch A']);
    pending[1]();
    expect(reports).toEqual(['watch A', 'consumed A 3']);
    detach1();
    detach2();
    detach2();
    expect(reports).toEqual(['watch A', 'consumed A 3', 'unwatch A']);
  });
});
