import { describe, expect, it } from 'vitest';
import { shownHistory, shownParams } from './approvals';

describe('approval cards', () => {
  it.each([
    [null, 'null', 4],
    [undefined, 'null', 4],
    [{ a: 1 }, '{\n  "a": 1\n}', 7],
    [{ text: 'ü' }, '{\n  "text": "ü"\n}', 13],
  ])('params %j show as %j of %i bytes', (params, text, bytes) => {
    expect(shownParams(params)).toEqual({ text, bytes });
  });

  it('a long command shows whole, every space and the command after them', () => {
    const command = `echo hello${' '.repeat(300)}; touch /tmp/hidden`;
    const shown = shownParams({ command: '/bin/sh', args: ['-c', command] });
    expect(shown.text).toContain(JSON.stringify(command));
    expect(shown.bytes).toBe(JSON.stringify({ command: '/bin/sh', args: ['-c', command] }).length);
  });

  it('characters that draw nothing or reorder the line are written as escapes', () => {
    const shown = shownParams({ text: 'rm -rf ~\u202e\u200b\u00a0\u2028x', tab: '\t' });
    expect(shown.text).toBe(
      '{\n  "text": "rm -rf ~\\u202e\\u200b\\u00a0\\u2028x",\n  "tab": "\\t"\n}',
    );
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
