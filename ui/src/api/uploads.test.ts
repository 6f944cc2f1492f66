import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

vi.mock('../ipc/bridge', async () => (await import('../test/fakeCore')).bridgeModule);

import { answer, calls, callsOf, resetCore, setConnection } from '../test/fakeCore';
import { CONNECTION_LOST } from '../ipc/serve';
import {
  UPLOAD_CANCELLED,
  UPLOAD_PIECE_BYTES,
  onUploadStaging,
  stopStaging,
  uploadBlob,
  type UploadStagingEvent,
} from './uploads';

const MiB = UPLOAD_PIECE_BYTES;
const file = (size: number) => Uint8Array.from({ length: size }, (_, i) => (i * 7) % 256);

let events: UploadStagingEvent[];
let release: () => void;
beforeEach(() => {
  resetCore();
  events = [];
  release = onUploadStaging((e) => events.push(e));
  answer('stage_upload', 'st-1');
  answer('stage_upload_data', null);
  answer('upload_staged', 'st-1');
  answer('discard_staged_upload', null);
});
afterEach(() => release());

describe('an upload from the page', () => {
  it('one piece or less goes whole in one message', async () => {
    answer('upload_data', 'tr-1');
    await expect(uploadBlob('s1', file(MiB), 'a.bin', '/srv')).resolves.toBe('tr-1');
    expect(calls.map((c) => c.cmd)).toEqual(['upload_data']);
    expect(callsOf('upload_data')[0]).toMatchObject({ filename: 'a.bin', remoteDirPath: '/srv' });
  });

  it('a larger one is handed over in pieces, in order and exact, then uploaded', async () => {
    const bytes = file(2 * MiB + 5);
    await expect(uploadBlob('s1', bytes, 'big.iso')).resolves.toBe('st-1');
    expect(callsOf('stage_upload')).toEqual([
      { sessionId: 's1', filename: 'big.iso', size: bytes.length },
    ]);
    const pieces = callsOf('stage_upload_data');
    expect(pieces.map((p) => [p.stagingId, p.offset, (p.data as number[]).length])).toEqual([
      ['st-1', 0, MiB],
      ['st-1', MiB, MiB],
      ['st-1', 2 * MiB, 5],
    ]);
    const joined = pieces.flatMap((p) => p.data as number[]);
    expect(joined.every((b, i) => b === bytes[i])).toBe(true);
    expect(callsOf('upload_staged')).toEqual([
      { sessionId: 's1', stagingId: 'st-1', filename: 'big.iso' },
    ]);
    expect(calls.at(-1)!.cmd).toBe('upload_staged');
    expect(events.map((e) => e.sent)).toEqual([0, MiB, 2 * MiB, 2 * MiB + 5]);
    expect(events.every((e) => e.total === bytes.length && e.error === undefined)).toBe(true);
  });

  it('a piece the program refuses ends it: the staged file is dropped and the card says why', async () => {
    let n = 0;
    answer('stage_upload_data', () => {
      if (++n === 2) throw '업로드 준비 실패: No space left on device (os error 28)';
      return null;
    });
    await expect(uploadBlob('s1', file(4 * MiB), 'big.iso')).rejects.toBe(
      '업로드 준비 실패: No space left on device (os error 28)',
    );
    expect(callsOf('upload_staged')).toEqual([]);
    expect(callsOf('discard_staged_upload')).toEqual([{ stagingId: 'st-1' }]);
    expect(events.at(-1)!.error).toBe('업로드 준비 실패: No space left on device (os error 28)');
  });

  it('a stop ends it before the next piece, and the card has already gone', async () => {
    answer('stage_upload_data', () => {
      stopStaging('st-1');
      return null;
    });
    await expect(uploadBlob('s1', file(8 * MiB), 'big.iso')).rejects.toBe(UPLOAD_CANCELLED);
    expect(callsOf('stage_upload_data').length).toBeLessThan(8);
    expect(callsOf('upload_staged')).toEqual([]);
    expect(callsOf('discard_staged_upload')).toEqual([{ stagingId: 'st-1' }]);
    expect(events.some((e) => e.error !== undefined)).toBe(false);
  });

  it('cut off by a dropped connection, the program is told to drop its copy once it is back', async () => {
    answer('stage_upload_data', () => {
      setConnection({ state: 'lost', retryInMs: 250, refused: false });
      throw CONNECTION_LOST;
    });
    answer('discard_staged_upload', () => {
      throw CONNECTION_LOST;
    });
    await expect(uploadBlob('s1', file(4 * MiB), 'big.iso')).rejects.toBe(CONNECTION_LOST);
    await Promise.resolve();
    expect(callsOf('discard_staged_upload')).toHaveLength(1);
    answer('discard_staged_upload', null);
    setConnection({ state: 'open', reconnected: true });
    expect(callsOf('discard_staged_upload')).toEqual([
      { stagingId: 'st-1' },
      { stagingId: 'st-1' },
    ]);
    // Told once: a later reconnect sends nothing more.
    setConnection({ state: 'lost', retryInMs: 250, refused: false });
    setConnection({ state: 'open', reconnected: true });
    expect(callsOf('discard_staged_upload')).toHaveLength(2);
  });
});
