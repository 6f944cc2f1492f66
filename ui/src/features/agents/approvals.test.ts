import { describe, expect, it } from 'vitest';
import { paramsPreview, shownHistory } from './approvals';

describe('approval cards', () => {
  it.each([
    [null, 'null'],
    [undefined, 'null'],
    [{ a: 1 }, '{\n  "a": 1\n}'],
  ])('params %j show as %j', (params, text) => {
    expect(paramsPreview(params)).toBe(text);
  });

  it('a long arguments object shows its first 100 characters of indented JSON', () => {
    // '{\n  "text": "' is 13 characters; 87 of the x follow.
    expect(paramsPreview({ text: 'x'.repeat(300) })).toBe('{\n  "text": "' + 'x'.repeat(87));
    // Exactly 100 characters stay whole, closing brace and all.
    const whole = `{\n  "text": "${'y'.repeat(84)}"\n}`;
    expect(whole).toHaveLength(100);
    expect(paramsPreview({ text: 'y'.repeat(84) })).toBe(whole);
  });

  it('after twelve answers the third to the twelfth are shown, oldest first', () => {
    const history = Array.from({ length: 12 }, (_, i) => ({
      requestId: `r${i + 1}`,
      capability: 'tool.call:x',
      decision: 'approved' as const,
      timestamp: 0,
    }));
    expect(shownHistory(history).map((h) => h.requestId)).toEqual(
      Array.from({ length: 10 }, (_, i) => `r${i + 3}`),
    );
  });
});
