import { describe, expect, it, vi } from 'vitest';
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

  it('a detached view gets nothing more; one subscription serves the page for its life', () => {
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
    expect(router.sessionCount).toBe(0);
    router.attach('A', (d) => got.push(...d));
    src.emit('A', [7]);
    expect(got).toEqual([7]);
    expect(src.subscriptions).toBe(1);
    expect(src.live).toBe(1);
  });
});

describe('output that comes before the first view', () => {
  function started(limits = { bytes: 8, sessions: 2, ageMs: 1000 }) {
    const src = source();
    let now = 0;
    const reports: string[] = [];
    const flow = () => ({
      watch: (id: string) => void reports.push(`watch ${id}`),
      unwatch: (id: string) => void reports.push(`unwatch ${id}`),
      consumed: (id: string, n: number) => void reports.push(`consumed ${id} ${n}`),
    });
    const router = new OutputRouter(
      (h) => src.subscribe(h),
      flow,
      limits,
      () => now,
    );
    router.start();
    const view = (id: string) => {
      const got: number[][] = [];
      router.attach(id, (d, done) => {
        got.push([...d]);
        done?.(d.length);
      });
      return got;
    };
    return { src, router, reports, view, advance: (ms: number) => void (now += ms) };
  }

  it("a new session's prompt reaches its first view, in order, before later output", () => {
    const { src, reports, view } = started();
    src.emit('N', [1, 2]);
    src.emit('N', [3]);
    const got = view('N');
    src.emit('N', [4]);
    expect(got).toEqual([[1, 2], [3], [4]]);
    // Only what came after the watch counts against the page's window.
    expect(reports).toEqual(['watch N', 'consumed N 1']);
  });

  it('keeps nothing for a session this page showed before, and only once for a new one', () => {
    const { src, router, view } = started();
    const first = view('A');
    expect(first).toEqual([]);
    router.attach('A', () => {})(); // a second view comes and goes; the first stays
    src.emit('B', [5]);
    const b = view('B');
    const again = view('B');
    expect(b).toEqual([[5]]);
    expect(again).toEqual([]); // handed out once
  });

  it('is bounded: bytes per session, number of sessions, and age', () => {
    const { src, view, advance } = started();
    src.emit('A', [1, 2, 3, 4, 5]);
    src.emit('A', [6, 7, 8, 9]); // past 8 bytes: dropped, the start is kept
    src.emit('A', [10]); // and nothing after the gap
    src.emit('B', [20]);
    src.emit('C', [30]); // a third session pushes out the oldest
    expect(view('A')).toEqual([]);
    advance(1500);
    src.emit('D', [40]);
    src.emit('B', [21]); // once dropped, never kept again from the middle
    expect(view('B')).toEqual([]); // too old
    expect(view('D')).toEqual([[40]]);

    const { src: src2, view: view2 } = started();
    src2.emit('A', [1, 2, 3, 4, 5]);
    src2.emit('A', [6, 7, 8, 9]);
    src2.emit('A', [10]);
    expect(view2('A')).toEqual([[1, 2, 3, 4, 5]]);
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

describe("a reloaded page's view of a session that was running", () => {
  const flush = () => new Promise((r) => setTimeout(r, 0));
  function reloaded(ask: (id: string) => Promise<unknown>) {
    const src = source();
    const tails = source();
    const reports: string[] = [];
    const flow = () => ({
      watch: (id: string) => void reports.push(`watch ${id}`),
      unwatch: (id: string) => void reports.push(`unwatch ${id}`),
      consumed: (id: string, n: number) => void reports.push(`consumed ${id} ${n}`),
    });
    const router = new OutputRouter((h) => src.subscribe(h), flow, undefined, undefined, {
      source: (h) => tails.subscribe(h),
      ask,
    });
    router.start();
    const view = (id: string) => {
      const got: number[][] = [];
      router.attach(id, (d, done) => {
        got.push([...d]);
        done?.(d.length);
      });
      return got;
    };
    return { src, tails, router, reports, view };
  }

  it('draws the core tail once, dropping what came before it, then the live output', async () => {
    const asked: string[] = [];
    const { src, tails, router, reports, view } = reloaded(async (id) => void asked.push(id));
    router.restore(['R']);
    src.emit('R', [1]); // before the view: in the tail
    src.emit('N', [7]); // a session opened after the load keeps its early output
    const got = view('R');
    await flush();
    expect(asked).toEqual(['R']);
    src.emit('R', [2]); // sent before the tail was taken: in it too
    tails.emit('R', [1, 2]);
    tails.emit('R', [5]); // another page's answer
    src.emit('R', [3]);
    expect(got).toEqual([[1, 2], [3]]);
    expect(reports).toEqual(['watch R', 'consumed R 1', 'consumed R 1']);
    expect(view('N')).toEqual([[7]]);
    expect(asked).toEqual(['R']);
  });

  it('a second view, or a tail that cannot be had, leaves the live output as it is', async () => {
    const { src, router, view } = reloaded(() => Promise.reject(new Error('gone')));
    const quiet = vi.spyOn(console, 'error').mockImplementation(() => {});
    router.restore(['R']);
    const first = view('R');
    await flush();
    expect(quiet).toHaveBeenCalledOnce();
    src.emit('R', [4]);
    const second = view('R');
    src.emit('R', [5]);
    expect(first).toEqual([[4], [5]]);
    expect(second).toEqual([[5]]);
    quiet.mockRestore();
  });
});
