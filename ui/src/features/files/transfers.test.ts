import { describe, expect, it } from 'vitest';
import { formatBytes, transferReducer, type TransferItem } from './transfers';

describe('formatBytes', () => {
  it.each([
    [0, '0 B'],
    [1023, '1023 B'],
    [1536, '1.5 KB'],
    [1_048_576, '1.0 MB'],
    [1_434_451, '1.4 MB'],
    [5 * 1024 ** 3, '5120.0 MB'],
  ])('%d bytes read %s', (n, text) => expect(formatBytes(n)).toBe(text));
});

describe('a large upload being handed over', () => {
  const staging = (sent: number, error?: string) =>
    ({
      type: 'staging',
      event: { id: 't1', sessionId: 's1', filename: 'big.iso', sent, total: 400, error },
    }) as const;
  const progress = (sent: number) =>
    ({
      type: 'transfer:progress',
      event: {
        transfer_id: 't1',
        session_id: 's1',
        bytes_sent: sent,
        total_bytes: 400,
        percentage: sent / 4,
      },
    }) as const;
  const card = (list: TransferItem[]) =>
    list.map((t) => [t.status, t.filename, t.percentage, t.error]);

  it('shows "preparing" with its name until the upload\'s own progress takes over', () => {
    let list = transferReducer([], staging(100));
    expect(card(list)).toEqual([['preparing', 'big.iso', 25, undefined]]);
    list = transferReducer(list, progress(40));
    // The last word of the handing over can come after: it changes nothing.
    list = transferReducer(list, staging(400));
    expect(card(list)).toEqual([['uploading', 'big.iso', 10, undefined]]);
  });

  it('a failure to hand it over fails the card with the reason', () => {
    const list = transferReducer(transferReducer([], staging(100)), staging(100, 'disk full'));
    expect(card(list)).toEqual([['failed', 'big.iso', 25, 'disk full']]);
  });
});
