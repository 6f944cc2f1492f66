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

describe('output routing by session', () => {
  it('each chunk reaches the views of its own session only, as bytes', () => {
    const src = source();
    const router = new OutputRouter((h) => src.subscribe(h));
    const got: Record<string, number[][]> = { a1: [], a2: [], b: [] };
    const live = { replay: false };
    router.attach('A', (d) => got.a1.push([...d]), live);
    router.attach('A', (d) => got.a2.push([...d]), live);
    router.attach(
      'B',
      (d) => {
        expect(d).toBeInstanceOf(Uint8Array);
        got.b.push([...d]);
      },
      live,
    );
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
    const detachA = router.attach('A', (d) => got.push(...d), { replay: false });
    const detachB = router.attach('B', () => {}, { replay: false });
    detachA();
    detachA(); // twice is harmless
    src.emit('A', [9]);
    expect(got).toEqual([]);
    expect(router.sessionCount).toBe(1);
    detachB();
    expect(router.sessionCount).toBe(0);
    router.attach('A', (d) => got.push(...d), { replay: false });
    src.emit('A', [7]);
    expect(got).toEqual([7]);
    expect(src.subscriptions).toBe(1);
    expect(src.live).toBe(1);
  });
});

describe("a view's first output is the session's recent output, then what follows", () => {
  function started() {
    const src = source();
    const reports: string[] = [];
    const flow = () => ({
      watch: (id: string, replay?: boolean | 'handed') =>
        void reports.push(`watch ${id}${replay ? ` ${replay === true ? 'replay' : replay}` : ''}`),
      unwatch: (id: string) => void reports.push(`unwatch ${id}`),
      handOver: (id: string) => void reports.push(`hand over ${id}`),
      consumed: (id: string, n: number, rate?: number) =>
        void reports.push(`consumed ${id} ${n}${rate === undefined ? '' : ` at ${rate}`}`),
    });
    const router = new OutputRouter((h) => src.subscribe(h), flow);
    router.start();
    const view = (id: string, options?: { replay?: boolean | 'handed' }) => {
      const got: number[][] = [];
      const replayed: boolean[] = [];
      const detach = router.attach(
        id,
        (d, done, replay) => {
          got.push([...d]);
          replayed.push(replay === true);
          done?.(d.length);
        },
        options,
      );
      return { got, replayed, detach };
    };
    return { src, router, reports, view };
  }

  it('drops live output until the recent output comes, then takes both in order', async () => {
    const { src, router, reports, view } = started();
    const { got, replayed } = view('N');
    src.emit('N', [1]); // sent before the core saw the watch: it is inside the recent output
    router.deliver({ session_id: 'N', data: [0, 1], replay: true });
    src.emit('N', [2]);
    expect(got).toEqual([[0, 1], [2]]);
    expect(replayed).toEqual([true, false]);
    await Promise.resolve();
    // The recent output is not reported: the core counts the window from the watch on.
    expect(reports).toEqual(['watch N replay', 'consumed N 1']);
  });

  it('a view that comes and goes before its recent output arrives takes only the newest', () => {
    const { src, router, view } = started();
    view('A').detach();
    const { got } = view('A');
    router.deliver({ session_id: 'A', data: [1], replay: true }); // for the first watch
    src.emit('A', [2]); // sent between the two watches: in the newer recent output
    router.deliver({ session_id: 'A', data: [1, 2, 3], replay: true });
    src.emit('A', [4]);
    router.deliver({ session_id: 'A', data: [9], replay: true }); // asked for by nobody
    expect(got).toEqual([[1, 2, 3], [4]]);
  });

  it("after a reload a running session's first view draws its screen once; a second view draws it too, and neither twice", async () => {
    const { src, router, reports, view } = started();
    src.emit('R', [1]); // before any view of R: not kept here, it is in the recent output
    const first = view('R');
    src.emit('R', [2]); // output to an earlier page's watch, also in the recent output
    router.deliver({ session_id: 'R', data: [1, 2], replay: true });
    src.emit('R', [3]);
    const second = view('R'); // a split pane of the same session
    src.emit('R', [4]); // sent before the core saw the second watch: in its recent output
    router.deliver({ session_id: 'R', data: [1, 2, 3, 4], replay: true });
    src.emit('R', [5]);
    expect(first.got).toEqual([[1, 2], [3], [4], [5]]);
    expect(first.replayed).toEqual([true, false, false, false]);
    expect(second.got).toEqual([[1, 2, 3, 4], [5]]);
    expect(second.replayed).toEqual([true, false]);
    second.detach();
    src.emit('R', [6]);
    expect(first.got).toHaveLength(5);
    await Promise.resolve();
    // One report per task; the session stays watched while the first view shows it.
    expect(reports).toEqual(['watch R replay', 'watch R replay', 'consumed R 4']);
  });

  it('a view handed a screen of its own takes live output at once and no recent output', async () => {
    const { src, router, reports, view } = started();
    const { got } = view('T', { replay: false });
    src.emit('T', [5]);
    router.deliver({ session_id: 'T', data: [4], replay: true });
    expect(got).toEqual([[5]]);
    await Promise.resolve();
    expect(reports).toEqual(['watch T', 'consumed T 1']);
  });

  it('the view handed a screen waits for what came after it, draws it as recent output, then live output', async () => {
    const { src, router, reports, view } = started();
    const { got, replayed } = view('H', { replay: 'handed' });
    src.emit('H', [3]); // sent before the core saw the watch: inside what came after the screen
    router.deliver({ session_id: 'H', data: [2, 3], replay: true });
    src.emit('H', [4]);
    expect(got).toEqual([[2, 3], [4]]);
    expect(replayed).toEqual([true, false]);
    await Promise.resolve();
    expect(reports).toEqual(['watch H handed', 'consumed H 1']);
  });

  it('the page that hands its screen over says so', () => {
    const { router, reports, view } = started();
    view('M');
    router.handOver('M');
    expect(reports).toEqual(['watch M replay', 'hand over M']);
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
        consumed: (id: string, n: number, rate?: number) =>
          void reports.push(`consumed ${id} ${n}${rate === undefined ? '' : ` at ${rate}`}`),
      }),
    };
  }

  it("a session is watched while a view shows it; what every view took in one task goes in one report, at the slowest view's rate", async () => {
    const src = source();
    const { reports, flow } = recorder();
    const router = new OutputRouter((h) => src.subscribe(h), flow);
    const pending: (() => void)[] = [];
    const detach1 = router.attach('A', (_d, done) => pending.push(() => done?.(0, 5000)), {
      replay: false,
    });
    const detach2 = router.attach('A', (_d, done) => pending.push(() => done?.(0, 3000)), {
      replay: false,
    });
    src.emit('A', [1, 2, 3]);
    src.emit('A', [4]);
    src.emit('B', [9]); // no view: neither watched nor reported
    pending[0]();
    pending[2]();
    await Promise.resolve();
    expect(reports).toEqual(['watch A']); // the second view has taken nothing yet
    pending[1]();
    pending[3]();
    await Promise.resolve();
    expect(reports).toEqual(['watch A', 'consumed A 4 at 3000']);
    detach1();
    detach2();
    detach2();
    expect(reports).toEqual(['watch A', 'consumed A 4 at 3000', 'unwatch A']);
  });
});
