import { act } from 'react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

vi.mock('../../ipc/bridge', async () => (await import('../../test/fakeCore')).bridgeModule);

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

import type { TransferItem } from './transfers';
import {
  answer,
  buttonByText,
  callsOf,
  click,
  mount,
  resetCore,
  settle,
  typeInto,
} from '../../test/fakeCore';
import { DownloadDialog } from './DownloadDialog';
import { ScreenshotMenu } from './ScreenshotMenu';
import { TransferToasts } from './TransferToasts';

let view: ReturnType<typeof mount> | undefined;
beforeEach(() => resetCore());
afterEach(() => {
  view?.unmount();
  view = undefined;
});

const item = (over: Partial<TransferItem>): TransferItem => ({
  id: 't',
  sessionId: 's1',
  filename: 'f.bin',
  bytesSent: 0,
  totalBytes: 0,
  percentage: 0,
  status: 'uploading',
  ...over,
});

describe('transfer cards', () => {
  it.each([
    [
      item({ percentage: 45.6, bytesSent: 1_434_451, totalBytes: 3_145_728 }),
      'f.bin',
      '46% • 1.4 MB / 3.0 MB',
      true,
    ],
    [item({ filename: '', percentage: 12 }), '', '12%', true],
    [item({ status: 'downloading' }), 'f.bin', '다운로드 중...', false],
    [item({ status: 'completed', remotePath: '/r/f.bin' }), '✓ f.bin', '/r/f.bin', false],
    [item({ status: 'failed', filename: 'download', error: 'gone' }), '✗ download', 'gone', false],
  ])('%o shows %j, then %j', (t, name, detail, cancellable) => {
    const onCancel = vi.fn();
    view = mount(<TransferToasts transfers={[t]} onCancel={onCancel} />);
    expect(view.el.querySelector('[data-transfer-name]')?.textContent).toBe(name);
    const below = view.el.querySelector('[data-transfer-progress], [data-transfer-detail]');
    expect(below?.textContent).toBe(detail);
    const cancel = buttonByText(view.el, '✕');
    expect(!!cancel).toBe(cancellable);
    if (cancel) {
      click(cancel);
      expect(onCancel).toHaveBeenCalledWith('t');
    }
  });

  it('a download pulses at full width; nothing shows without cards', () => {
    view = mount(
      <TransferToasts transfers={[item({ status: 'downloading' })]} onCancel={() => {}} />,
    );
    const bar = view.el.querySelector<HTMLElement>('[data-transfer-bar]')!;
    expect([bar.style.width, bar.style.opacity, bar.style.animation]).toEqual([
      '100%',
      '0.6',
      'pulse 1.5s ease-in-out infinite',
    ]);
    view.rerender(<TransferToasts transfers={[]} onCancel={() => {}} />);
    expect(view.el.innerHTML).toBe('');
  });
});

describe('download dialog', () => {
  it('submits the trimmed path once, keeps an unsent one across a close, and refuses blanks', () => {
    const onDownload = vi.fn();
    const onClose = vi.fn();
    const dialog = (open: boolean) => (
      <DownloadDialog open={open} onClose={onClose} onDownload={onDownload} />
    );
    view = mount(dialog(true));
    const input = () => view!.el.querySelector('input')!;
    expect(document.activeElement).toBe(input());
    typeInto(input(), '   ');
    expect(buttonByText(view.el, '다운로드')!.disabled).toBe(true);
    act(() => input().dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', bubbles: true })));
    expect(onDownload).not.toHaveBeenCalled();
    typeInto(input(), ' /var/log/a b.log ');
    act(() =>
      input().dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true })),
    );
    expect(onClose).toHaveBeenCalledTimes(1);
    view.rerender(dialog(false));
    view.rerender(dialog(true));
    expect(input().value).toBe(' /var/log/a b.log ');
    act(() => input().dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', bubbles: true })));
    expect(onDownload.mock.calls).toEqual([['/var/log/a b.log']]);
    expect(onClose).toHaveBeenCalledTimes(2);
    expect(input().value).toBe('');
  });
});

describe('screenshot menu', () => {
  beforeEach(() => {
    answer('capture_screenshot', [137, 80, 78, 71]);
    answer('upload_data', 'tid');
  });

  it('captures and uploads into the session under a millisecond name', async () => {
    vi.spyOn(Date, 'now').mockReturnValue(1_700_000_000_123);
    const onClose = vi.fn();
    view = mount(<ScreenshotMenu open onClose={onClose} sessionId="s1" />);
    click(buttonByText(view.el, '전체 화면 캡처'));
    await settle();
    expect(onClose).toHaveBeenCalled();
    expect(callsOf('capture_screenshot')).toEqual([{ mode: 'fullscreen' }]);
    expect(callsOf('upload_data')).toEqual([
      { sessionId: 's1', data: [137, 80, 78, 71], filename: 'capture-1700000000123.png' },
    ]);
    vi.restoreAllMocks();
  });

  it.each([
    ['no session', null, () => buttonByText(view!.el, '활성 창 캡처')],
    ['a click outside', 's1', () => view!.el.querySelector('[data-screenshot-backdrop]')],
  ])('with %s it only closes', async (_, sessionId, target) => {
    const onClose = vi.fn();
    view = mount(<ScreenshotMenu open onClose={onClose} sessionId={sessionId} />);
    click(target());
    await settle();
    expect(onClose).toHaveBeenCalled();
    expect(callsOf('capture_screenshot')).toEqual([]);
  });

  it('a failed capture uploads nothing and tells the console', async () => {
    const log = vi.spyOn(console, 'error').mockImplementation(() => {});
    answer('capture_screenshot', () => {
      throw '스크린샷 캡처 실패: no display';
    });
    view = mount(<ScreenshotMenu open onClose={() => {}} sessionId="s1" />);
    click(buttonByText(view.el, '전체 화면 캡처'));
    await settle();
    expect(callsOf('upload_data')).toEqual([]);
    expect(log).toHaveBeenCalledWith(
      'Screenshot capture failed:',
      '스크린샷 캡처 실패: no display',
    );
    log.mockRestore();
  });
});
