import { act } from 'react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

vi.mock('../../../ipc/bridge', async () => (await import('../../../test/fakeCore')).bridgeModule);

import type { FileContent } from '../../../api';
import { mount, type Mounted } from '../../../test/dom';
import { answer, callsOf, resetCore } from '../../../test/fakeCore';
import { FileViewerTab, type FileViewerTabProps } from './FileViewerTab';

const file = (data: number[], p: Partial<FileContent> = {}): FileContent => ({
  data,
  size: data.length,
  mime_type: 'text/plain',
  is_text: true,
  ...p,
});
const bytes = (text: string) => [...new TextEncoder().encode(text)];

let view: Mounted;
let urls: { url: string; blob: Blob }[];
let revoked: string[];

beforeEach(() => {
  resetCore();
  view = mount();
  urls = [];
  revoked = [];
  URL.createObjectURL = (blob: Blob) => {
    const url = `blob:test/${urls.length}`;
    urls.push({ url, blob });
    return url;
  };
  URL.revokeObjectURL = (url: string) => void revoked.push(url);
});
afterEach(() => {
  view.unmount();
  vi.restoreAllMocks();
});

const props = (p: Partial<FileViewerTabProps> = {}): FileViewerTabProps => ({
  sessionId: 's1',
  remotePath: '/tmp/a.txt',
  fileType: 'text',
  active: true,
  ...p,
});
async function open(p: Partial<FileViewerTabProps> = {}) {
  view.render(<FileViewerTab {...props(p)} />);
  await view.flush();
}
const area = () => view.$<HTMLTextAreaElement>('textarea');
const typeText = (text: string) =>
  act(() => {
    const setter = Object.getOwnPropertyDescriptor(HTMLTextAreaElement.prototype, 'value')!.set!;
    setter.call(area(), text);
    area().dispatchEvent(new Event('input', { bubbles: true }));
  });
function pressSave(init: KeyboardEventInit = { ctrlKey: true }) {
  const e = new KeyboardEvent('keydown', { code: 'KeyS', key: 's', cancelable: true, ...init });
  act(() => void document.body.dispatchEvent(e));
  return e;
}
const screenText = () => view.host.querySelector('[data-file-screen]')?.textContent;

describe('reading and decoding', () => {
  it.each([
    [
      'a byte-order mark is not shown, and kept',
      [0xef, 0xbb, 0xbf, 0x68, 0x69],
      'hi',
      [0xef, 0xbb, 0xbf, 0x68, 0x69, 0x21],
    ],
    ['CRLF shows as "\\n" and stays CRLF', bytes('a\r\nb\r\n'), 'a\nb\n', bytes('a\r\nb\r\n!')],
    [
      'bytes that are not UTF-8 show as U+FFFD, and are saved unchanged',
      [0x61, 0xff, 0x62],
      'a\ufffdb',
      [0x61, 0xff, 0x62, 0x21],
    ],
  ])('%s', async (_, data, text, saved) => {
    answer('read_remote_file', file(data));
    answer('write_remote_file', null);
    const dirty: boolean[] = [];
    await open({
      onDirtyChange: (d) => {
        dirty.push(d);
      },
    });
    expect(dirty).not.toContain(true);
    expect(callsOf('read_remote_file')).toEqual([{ sessionId: 's1', remotePath: '/tmp/a.txt' }]);
    expect(area().value).toBe(text);
    typeText(text + '!');
    pressSave();
    await view.flush();
    expect(callsOf('write_remote_file')).toEqual([
      { sessionId: 's1', remotePath: '/tmp/a.txt', content: saved, replaceReadOnly: false },
    ]);
  });

  it('drops the reply of an older read', async () => {
    const replies: Record<string, (v: FileContent) => void> = {};
    answer(
      'read_remote_file',
      ({ remotePath }: Record<string, unknown>) =>
        new Promise((r) => (replies[remotePath as string] = r)),
    );
    await open({ remotePath: '/tmp/old.txt' });
    await open({ remotePath: '/tmp/new.txt' });
    await act(async () => replies['/tmp/new.txt'](file(bytes('new'))));
    await act(async () => replies['/tmp/old.txt'](file(bytes('old'))));
    expect(area().value).toBe('new');
  });

  it('a text file the core reports as not text opens empty', async () => {
    answer('read_remote_file', file([0, 1, 2], { is_text: false }));
    await open();
    expect(area().value).toBe('');
  });
});

describe('screens', () => {
  it('a failed read shows the error and retries', async () => {
    answer('read_remote_file', () => Promise.reject('세션을 찾을 수 없습니다'));
    await open();
    expect(screenText()).toBe('세션을 찾을 수 없습니다다시 시도');
    answer('read_remote_file', file(bytes('ok')));
    view.click(view.button('다시 시도'));
    await view.flush();
    expect(area().value).toBe('ok');
  });

  it.each([
    ['too large', 'text' as const, () => Promise.reject('파일이 너무 큽니다 (10485761 바이트)')],
    ['binary', 'binary' as const, () => file([0, 1], { is_text: false })],
  ])('a %s file offers its download', async (_, fileType, reply) => {
    answer('read_remote_file', reply);
    const onDownload = vi.fn();
    await open({ fileType, remotePath: '/tmp/x.bin', onDownload });
    expect(view.host.textContent).not.toContain('다시 시도');
    view.click(view.button('다운로드'));
    expect(onDownload).toHaveBeenCalledWith('/tmp/x.bin');
  });
});

describe('editing and saving', () => {
  beforeEach(() => answer('read_remote_file', file(bytes('abc'))));

  it('tracks unsaved changes against the saved text', async () => {
    answer('write_remote_file', null);
    const onDirtyChange = vi.fn();
    await open({ onDirtyChange });
    typeText('abcd');
    typeText('abc');
    typeText('abcx');
    view.click(view.button('저장 (Ctrl+S)'));
    await view.flush();
    typeText('abc');
    expect(onDirtyChange.mock.calls.map((c) => c[0])).toEqual([
      false,
      true,
      false,
      true,
      false,
      true,
    ]);
  });

  it.each([
    ['Ctrl+S without changes is swallowed', true, { ctrlKey: true }, false, true, 0],
    ['Meta+Shift+S saves', true, { metaKey: true, shiftKey: true }, true, true, 1],
    ['a hidden tab ignores Ctrl+S', false, { ctrlKey: true }, true, false, 0],
    ['S alone is typing', true, {}, true, false, 0],
  ])('%s', async (_, active, keys, edit, prevented, writes) => {
    answer('write_remote_file', null);
    await open({ active });
    if (edit) typeText('abcd');
    expect(pressSave(keys).defaultPrevented).toBe(prevented);
    await view.flush();
    expect(callsOf('write_remote_file')).toHaveLength(writes);
  });

  it('a failed save says why and keeps the text unsaved; the button returns to rest', async () => {
    let fail!: (e: unknown) => void;
    answer('write_remote_file', () => new Promise((_, reject) => (fail = reject)));
    const onDirtyChange = vi.fn();
    await open({ onDirtyChange });
    typeText('abcd');
    pressSave();
    await act(async () => fail('파일 쓰기 실패: No space left on device'));
    expect(view.$('[data-form-error]').textContent).toBe(
      '파일 저장 실패: 파일 쓰기 실패: No space left on device',
    );
    view.click(view.button('저장 (Ctrl+S)'));
    expect(view.button('저장 (Ctrl+S)').textContent).toBe('저장 중...');
    expect(view.button('저장 (Ctrl+S)').disabled).toBe(true);
    await act(async () => fail('쓰기 실패'));
    expect(view.button('저장 (Ctrl+S)').textContent).toBe('저장');
    expect(view.button('저장 (Ctrl+S)').disabled).toBe(false);
    expect(onDirtyChange).toHaveBeenLastCalledWith(true);
  });

  it('a read-only file asks first, and is saved only with leave', async () => {
    answer('write_remote_file', ({ replaceReadOnly }: { replaceReadOnly: boolean }) =>
      replaceReadOnly
        ? Promise.resolve(null)
        : Promise.reject('읽기 전용 파일입니다. 그래도 저장하시겠습니까?'),
    );
    const onDirtyChange = vi.fn();
    await open({ onDirtyChange });
    typeText('abcd');
    pressSave();
    await view.flush();
    expect(view.host.textContent).toContain('읽기 전용 파일입니다. 그래도 저장하시겠습니까?');
    expect(view.host.querySelector('[data-form-error]')).toBeNull();
    view.click(view.button('취소'));
    await view.flush();
    expect(onDirtyChange).toHaveBeenLastCalledWith(true);
    pressSave();
    await view.flush();
    view.click(view.button('그래도 저장'));
    await view.flush();
    expect(callsOf('write_remote_file').map((c) => c.replaceReadOnly)).toEqual([
      false,
      false,
      true,
    ]);
    expect(onDirtyChange).toHaveBeenLastCalledWith(false);
  });

  it('a second save waits for the first, so they land in order', async () => {
    const replies: (() => void)[] = [];
    answer('write_remote_file', () => new Promise((done) => replies.push(() => done(null))));
    await open();
    typeText('first');
    view.click(view.button('저장 (Ctrl+S)'));
    typeText('second');
    pressSave();
    await view.flush();
    expect(callsOf('write_remote_file')).toHaveLength(1);
    await act(async () => replies[0]!());
    await view.flush();
    expect(callsOf('write_remote_file').map((c) => c.content)).toEqual([
      bytes('first'),
      bytes('second'),
    ]);
  });

  it('a file that is not UTF-8 says so, and a save that would replace such bytes asks first', async () => {
    const latin1 = (t: string) => Array.from(t, (c) => c.charCodeAt(0));
    answer('read_remote_file', file(latin1('one \xe9\ntwo\n')));
    answer('write_remote_file', null);
    await open();
    expect(view.$('[data-encoding-notice]').textContent).toContain(
      'UTF-8이 아닌 파일입니다: 읽을 수 없는 바이트 1곳이 �로 보입니다',
    );
    // The line moves, and with it a U+FFFD that no longer stands at its bytes.
    typeText('two\none \ufffd\n');
    pressSave();
    await view.flush();
    expect(callsOf('write_remote_file')).toEqual([]);
    expect(document.body.textContent).toContain('UTF-8이 아닌 바이트 1곳이 �(U+FFFD)로 바뀝니다');
    view.click(view.button('취소'));
    expect(callsOf('write_remote_file')).toEqual([]);
    pressSave();
    view.click(view.button('바꾸어 저장'));
    await view.flush();
    expect(callsOf('write_remote_file').map((c) => c.content)).toEqual([
      bytes('two\none \ufffd\n'),
    ]);
    // Saved: the file is UTF-8 now.
    expect(view.host.querySelector('[data-encoding-notice]')).toBeNull();
  });

  it('Tab replaces the selection with two spaces', async () => {
    await open();
    area().setSelectionRange(0, 3);
    const tab = new KeyboardEvent('keydown', { key: 'Tab', bubbles: true, cancelable: true });
    act(() => void area().dispatchEvent(tab));
    expect(tab.defaultPrevented).toBe(true);
    expect(area().value).toBe('  ');
  });

  it.each([
    ['/home/u/my.project/Makefile', 'MAKEFILE'],
    ['/srv/config.JSON', 'JSON'],
    ['/srv/odd.', 'TEXT'],
  ])('%s is labelled %s', async (remotePath, label) => {
    await open({ remotePath });
    expect(view.$('[data-file-type-label]').textContent).toBe(label);
  });
});

describe('previews', () => {
  it('Markdown opens split and the preview follows the text', async () => {
    answer('read_remote_file', file(bytes('# Hi')));
    await open({ fileType: 'markdown', remotePath: '/tmp/README.md' });
    expect(view.$('[data-view-mode]').dataset.viewMode).toBe('split');
    expect(view.$('[data-markdown-preview] h1').textContent).toBe('Hi');
    typeText('## There <script>');
    expect(view.$('[data-markdown-preview] h2').textContent).toBe('There <script>');
    view.click(view.button('미리보기'));
    expect(view.host.querySelector('textarea')).toBeNull();
  });

  it('SVG is shown as an image of a fresh object URL; replaced URLs are released', async () => {
    answer('read_remote_file', file(bytes('<svg/>'), { mime_type: 'image/svg+xml' }));
    await open({ fileType: 'svg', remotePath: '/tmp/a.svg' });
    expect(view.host.querySelector('svg:not(.lucide)')).toBeNull();
    expect(view.$<HTMLImageElement>('img[alt="SVG preview"]').src).toBe('blob:test/0');
    expect(urls[0].blob.type).toBe('image/svg+xml');
    typeText('<svg></svg>');
    expect(view.$<HTMLImageElement>('img').src).toBe('blob:test/1');
    expect(urls[1].blob.size).toBe('<svg></svg>'.length);
    expect(revoked).toEqual(['blob:test/0']);
    view.unmount();
    expect(revoked).toEqual(['blob:test/0', 'blob:test/1']);
    view = mount();
  });

  it('a PDF is a frame on an application/pdf object URL', async () => {
    answer('read_remote_file', file([0x25, 0x50, 0x44, 0x46], { mime_type: '', is_text: false }));
    await open({ fileType: 'pdf', remotePath: '/tmp/a.pdf' });
    expect(view.$<HTMLIFrameElement>('iframe[title="PDF Viewer"]').src).toBe(
      'blob:test/0#toolbar=1&navpanes=0',
    );
    expect(urls[0].blob.type).toBe('application/pdf');
    expect(view.host.textContent).toContain('PDF 뷰어(0.0 KB)');
  });
});

describe('image zoom', () => {
  beforeEach(async () => {
    answer('read_remote_file', file(new Array(2048).fill(0), { mime_type: '', is_text: false }));
    await open({ fileType: 'image', remotePath: '/tmp/pic.png' });
  });
  const label = () => view.$('[data-zoom-label]').textContent;
  const steps = (button: string, n: number) =>
    Array.from({ length: n }, () => {
      view.click(view.button(button));
      return label();
    });

  it('steps by 1.25 within 10 % and 500 %, and fits again', () => {
    expect(label()).toBe('Fit');
    expect(view.host.textContent).toContain('pic.png(2.0 KB)');
    expect(urls[0].blob.type).toBe('image/png');
    expect(steps('확대', 8)).toEqual([
      '125%',
      '156%',
      '195%',
      '244%',
      '305%',
      '381%',
      '477%',
      '500%',
    ]);
    expect(view.$<HTMLImageElement>('img').style.imageRendering).toBe('pixelated');
    view.click(view.button('화면에 맞추기'));
    expect(label()).toBe('Fit');
    expect(steps('축소', 12)).toEqual([
      '80%',
      '64%',
      '51%',
      '41%',
      '33%',
      '26%',
      '21%',
      '17%',
      '13%',
      '11%',
      '10%',
      '10%',
    ]);
  });

  it('the wheel zooms only with Ctrl or Meta held', () => {
    const wheel = (init: WheelEventInit) => {
      const e = new WheelEvent('wheel', { cancelable: true, ...init });
      act(() => void view.$('[data-image-area]').dispatchEvent(e));
      return e.defaultPrevented;
    };
    expect(wheel({ deltaY: 100 })).toBe(false);
    expect(label()).toBe('Fit');
    expect(wheel({ deltaY: -100, ctrlKey: true })).toBe(true);
    expect(label()).toBe('110%');
    expect(wheel({ deltaY: 100, metaKey: true })).toBe(true);
    expect(label()).toBe('99%');
  });
});
