import { describe, expect, it } from 'vitest';
import { OutputPump } from './outputPump';

/** A sink that finishes writes only when told, like the emulator's parser. */
function slowSink() {
  const written: number[] = [];
  const waiting: (() => void)[] = [];
  let inFlight = 0;
  let maxInFlight = 0;
  return {
    written,
    get maxInFlight() {
      return maxInFlight;
    },
    sink(data: Uint8Array, done: () => void) {
      inFlight += data.length;
      maxInFlight = Math.max(maxInFlight, inFlight);
      written.push(...data);
      waiting.push(() => {
        inFlight -= data.length;
        done();
      });
    },
    finishOne() {
      waiting.shift()?.();
    },
    finishAll() {
      while (waiting.length) waiting.shift()!();
    },
  };
}

const chunk = (start: number, n: number) =>
  Uint8Array.from({ length: n }, (_, i) => (start + i) & 0xff);

describe('output pump', () => {
  it('delivers every byte in order while the sink lags, never exceeding the limit by more than one chunk', () => {
    const s = slowSink();
    const pump = new OutputPump(s.sink, 10);
    const all: number[] = [];
    for (let i = 0; i < 20; i++) {
      const c = chunk(i * 4, 4);
      all.push(...c);
      pump.push(c);
    }
    expect(s.written.length).toBe(12); // three chunks reach the limit; the rest waits
    expect(pump.queued).toBe(80 - 12);
    s.finishAll();
    while (pump.pending > 0) s.finishAll();
    expect(s.written).toEqual(all);
    expect(s.maxInFlight).toBeLessThan(10 + 4);
  });

  it('refills from the completion callback, as the emulator calls it mid-parse', () => {
    const s = slowSink();
    const pump = new OutputPump(s.sink, 4);
    pump.push(chunk(0, 4));
    pump.push(chunk(4, 4));
    expect(s.written.length).toBe(4);
    s.finishOne();
    expect(s.written.length).toBe(8);
  });

  it('after close, held-back output is dropped and new output ignored', () => {
    const s = slowSink();
    const pump = new OutputPump(s.sink, 4);
    pump.push(chunk(0, 4));
    pump.push(chunk(4, 4));
    pump.close();
    s.finishAll();
    pump.push(chunk(8, 4));
    expect(s.written.length).toBe(4);
  });

  it('reports each chunk once written, in order, an empty marker after what came before', () => {
    const s = slowSink();
    const pump = new OutputPump(s.sink, 4);
    const done: string[] = [];
    pump.push(chunk(0, 4), () => done.push('a'));
    pump.push(chunk(4, 4), () => done.push('b')); // held back: the limit is reached
    pump.push(new Uint8Array(0), () => done.push('marker'));
    pump.push(new Uint8Array(0)); // nothing to report: ignored
    s.finishOne();
    expect(done).toEqual(['a']);
    s.finishAll();
    s.finishAll();
    expect(done).toEqual(['a', 'b', 'marker']);
    pump.push(chunk(8, 4), () => done.push('late'));
    pump.close();
    s.finishAll();
    expect(done).toEqual(['a', 'b', 'marker']); // nothing is reported after close
  });
});
