import { describe, expect, it } from 'vitest';
import { DrawRate } from './drawRate';

describe('DrawRate', () => {
  it('counts only the time writes were outstanding, overlapping ones once', () => {
    let now = 0;
    const rate = new DrawRate(() => now);
    expect(rate.rate).toBeUndefined();
    rate.started(); // two writes overlap from 0 to 30 ms
    rate.started();
    now = 10;
    rate.finished(1000);
    now = 30;
    rate.finished(2000);
    now = 5000; // idle: not counted
    rate.started();
    now = 5010;
    rate.finished(1000);
    expect(rate.rate).toBeCloseTo(4000 / 0.04);
  });

  it('follows a change of speed within a few seconds of drawing, and says nothing on too little', () => {
    let now = 0;
    const rate = new DrawRate(() => now);
    rate.started();
    now = 5;
    rate.finished(100);
    expect(rate.rate).toBeUndefined();
    for (let i = 0; i < 100; i++) {
      rate.started();
      now += 20;
      rate.finished(20_000); // 1 MB/s
    }
    for (let i = 0; i < 200; i++) {
      rate.started();
      now += 20;
      rate.finished(2000); // 100 kB/s
    }
    expect(rate.rate!).toBeLessThan(150_000);
    expect(rate.rate!).toBeGreaterThan(90_000);
  });
});
