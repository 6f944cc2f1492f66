import { act } from 'react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

vi.mock('../../ipc/bridge', async () => (await import('../../test/fakeCore')).bridgeModule);

import type { DirEntry } from '../../api';
(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

import { answer, callsOf, click, emit, mount, resetCore, settle } from '../../test/fakeCore';
import { FileExplorerPanel, type FileExplorerPanelProps } from './FileExplorerPanel';

const entry = (name: string, is_dir = false, size = 10): DirEntry => ({
  name,
  is_dir,
  is_symlink: false,
  size,
  permissions: '',
  owner: '',
  group: '',
  modified: '',
  symlink_target: null,
});

// A small remote tree, listed by path; "~" resolves to /home/u.
const TREE: Record<string, DirEntry[]> = {
  '/': [entry('etc', true), entry('.hidden-root')],
  '/home/u': [entry('src', true), entry('.profile'), entry('a.txt', false, 1536)],
  '/home/u/src': [entry('main.ts'), entry('.git', true)],
  '/etc': [entry('hosts')],
};
const RESOLVE: Record<string, string> = { '~': '/home/u' };
let failing: Set<string>;

let view: ReturnType<typeof mount>;
let props: FileExplorerPanelProps;
const render = (over: Partial<FileExplorerPanelProps> = {}) => {
  props = { ...props, ...over };
  view.rerender(<FileExplorerPanel {...props} />);
};
const $ = (sel: string) => view.el.querySelector<HTMLElement>(sel);
const rows = () =>
  [...view.el.querySelectorAll('[data-file-entry]')].map((e) => e.getAttribute('data-file-entry'));
const row = (path: string) => $(`[data-file-entry="${path}"]`);
const cwdText = () => $('[data-explorer-cwd]')?.textContent;
const titled = (title: string) => $(`button[title="${title}"]`);
const listed = () => callsOf('list_directory').map((a) => a.path);

beforeEach(async () => {
  vi.useFakeTimers();
  resetCore();
  failing = new Set();
  answer('list_directory', ({ path }: Record<string, unknown>) => {
    const p = String(path);
    if (failing.has(p)) throw `ls: cannot access '${p}': No such file or directory`;
    const resolved = RESOLVE[p] ?? p;
    return { resolved_path: resolved, entries: TREE[resolved] ?? [] };
  });
  answer('upload_data', ({ filename }: Record<string, unknown>) => {
    if (filename === 'bad.bin') throw '업로드 실패';
    return `id-${String(filename)}`;
  });
  props = { sessionId: 's1', externalCwd: null, onDownload: vi.fn(), onOpenFile: vi.fn() };
  view = mount(<FileExplorerPanel {...props} />);
  await settle();
});
afterEach(() => {
  view.unmount();
  vi.useRealTimers();
});

describe('file explorer listing', () => {
  it('starts at "~", moves to the resolved path and hides dot-files at every level', async () => {
    expect(listed()).toEqual(['~', '/home/u']);
    expect(cwdText()).toBe('/home/u');
    expect(rows()).toEqual(['/home/u/src', '/home/u/a.txt']);
    expect(row('/home/u/a.txt')?.textContent).toContain('1.5 K');
    click(row('/home/u/src'));
    await settle();
    expect(rows()).toEqual(['/home/u/src', '/home/u/src/main.ts', '/home/u/a.txt']);
    click(titled('숨김 파일 표시'));
    expect(rows()).toEqual([
      '/home/u/src',
      '/home/u/src/main.ts',
      '/home/u/src/.git',
      '/home/u/.profile',
      '/home/u/a.txt',
    ]);
    expect(titled('숨김 파일 숨기기')).not.toBeNull();
  });

  it('full paths at "/" have a single slash, and going up stops there', async () => {
    click(titled('상위 디렉토리'));
    await settle();
    click(titled('상위 디렉토리'));
    await settle();
    expect(cwdText()).toBe('/');
    click(titled('숨김 파일 표시'));
    expect(rows()).toEqual(['/etc', '/.hidden-root']);
    const before = listed().length;
    click(titled('상위 디렉토리'));
    await settle();
    expect(listed()).toHaveLength(before);
  });

  it('follows the shell only to a directory it has not followed yet', async () => {
    render({ externalCwd: '/etc' });
    await settle();
    expect(cwdText()).toBe('/etc');
    click(titled('상위 디렉토리'));
    await settle();
    expect(cwdText()).toBe('/');
    render({ externalCwd: '/etc' });
    await settle();
    expect(cwdText()).toBe('/');
    render({ externalCwd: '/home/u' });
    await settle();
    expect(cwdText()).toBe('/home/u');
    // Reported while already shown, then left by the user: the explorer stays where it went.
    act(() => row('/home/u/src')!.dispatchEvent(new MouseEvent('dblclick', { bubbles: true })));
    await settle();
    render({ externalCwd: '/home/u/src' });
    await settle();
    click(titled('상위 디렉토리'));
    await settle();
    render({ onDownload: vi.fn() });
    await settle();
    expect(cwdText()).toBe('/home/u');
  });

  it('a listing that arrives after a move is dropped', async () => {
    let release!: () => void;
    answer('list_directory', ({ path }: Record<string, unknown>) =>
      path === '/slow'
        ? new Promise(
            (r) => (release = () => r({ resolved_path: '/slow', entries: [entry('late')] })),
          )
        : { resolved_path: String(path), entries: TREE[String(path)] ?? [] },
    );
    render({ externalCwd: '/slow' });
    await settle();
    render({ externalCwd: '/etc' });
    await settle();
    release();
    await settle();
    expect(cwdText()).toBe('/etc');
    expect(rows()).toEqual(['/etc/hosts']);
  });

  it('a failed listing shows its text; a failed subdirectory stays open and empty and is tried again', async () => {
    failing.add('/home/u/src');
    click(row('/home/u/src'));
    await settle();
    expect(rows()).toEqual(['/home/u/src', '/home/u/a.txt']);
    failing.clear();
    click(row('/home/u/src'));
    await settle();
    expect(listed().filter((p) => p === '/home/u/src')).toHaveLength(2);
    failing.add('/nowhere');
    render({ externalCwd: '/nowhere' });
    await settle();
    expect($('[data-explorer-error]')?.textContent).toContain('No such file');
    failing.clear();
    click(titled('새로고침'));
    await settle();
    expect($('[data-explorer-error]')).toBeNull();
    expect(view.el.textContent).toContain('빈 디렉토리');
  });

  it('refresh keeps the old entries when it fails', async () => {
    failing.add('/home/u');
    click(titled('새로고침'));
    await settle();
    expect($('[data-explorer-error]')?.textContent).toContain('/home/u');
  });

  it('a change of session starts over at "~"', async () => {
    render({ externalCwd: '/etc' });
    await settle();
    render({ sessionId: 's2', externalCwd: null });
    await settle();
    expect(callsOf('list_directory').at(-2)).toEqual({ sessionId: 's2', path: '~' });
    expect(cwdText()).toBe('/home/u');
  });

  it('a folder of 5,000 files draws the rows in view, and the others as they scroll in', async () => {
    const small = TREE['/home/u/src'];
    TREE['/home/u/src'] = Array.from({ length: 5000 }, (_, i) => entry(`f${i}`));
    click(row('/home/u/src'));
    await settle();
    TREE['/home/u/src'] = small;
    const drawn = rows();
    expect(drawn[0]).toBe('/home/u/src');
    expect(drawn.length).toBeGreaterThan(20);
    expect(drawn.length).toBeLessThan(200);
    // The box's content is as tall as every row, so the scroll bar is that of the whole list.
    const box = $('[data-panel="explorer"] .overflow-y-auto')!;
    expect((box.firstElementChild as HTMLElement).style.height).toBe(`${5002 * 20}px`);
    act(() => {
      box.scrollTop = 4000 * 20;
      box.dispatchEvent(new Event('scroll'));
    });
    expect(rows()).toContain('/home/u/src/f3999');
    expect(rows()).not.toContain('/home/u/src/f0');
    expect(row('/home/u/src/f3999')!.style.top).toBe(`${4000 * 20}px`);
  });

  it('without a session it asks for one', () => {
    render({ sessionId: null });
    expect(view.el.textContent).toContain('세션을 선택하세요');
  });
});

describe('file explorer actions', () => {
  it('double-click opens a file, navigates into a directory; the button downloads the selection', async () => {
    const download = [...view.el.querySelectorAll('button')].find(
      (b) => b.textContent === '다운로드',
    )!;
    expect(download.disabled).toBe(true);
    act(() => row('/home/u/a.txt')!.dispatchEvent(new MouseEvent('dblclick', { bubbles: true })));
    expect(props.onOpenFile).toHaveBeenCalledWith('/home/u/a.txt');
    click(row('/home/u/a.txt'));
    expect(download.disabled).toBe(false);
    click(download);
    expect(props.onDownload).toHaveBeenCalledWith('/home/u/a.txt');
    act(() => row('/home/u/src')!.dispatchEvent(new MouseEvent('dblclick', { bubbles: true })));
    await settle();
    expect(cwdText()).toBe('/home/u/src');
  });

  it.each([
    [true, '/home/u/src', ['열기', '경로 복사']],
    [false, '/home/u/a.txt', ['뷰어에서 열기', '다운로드', '경로 복사']],
  ])(
    'the context menu of a directory (%s) offers its items and copies the full path',
    async (_, path, items) => {
      const writeText = vi.fn(() => Promise.reject(new Error('denied')));
      Object.defineProperty(navigator, 'clipboard', { value: { writeText }, configurable: true });
      act(() =>
        row(path)!.dispatchEvent(
          new MouseEvent('contextmenu', { bubbles: true, clientX: 5, clientY: 6 }),
        ),
      );
      const menu = $('[data-file-menu]')!;
      expect([...menu.querySelectorAll('button')].map((b) => b.textContent)).toEqual(items);
      click([...menu.querySelectorAll('button')].find((b) => b.textContent === '경로 복사')!);
      expect(writeText).toHaveBeenCalledWith(path);
      expect($('[data-file-menu]')).toBeNull();
      await settle();
    },
  );

  it('the context menu closes on Escape and on a press outside', () => {
    const open = () =>
      act(() =>
        row('/home/u/a.txt')!.dispatchEvent(new MouseEvent('contextmenu', { bubbles: true })),
      );
    open();
    act(() => document.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape' })));
    expect($('[data-file-menu]')).toBeNull();
    open();
    act(() => document.body.dispatchEvent(new MouseEvent('mousedown', { bubbles: true })));
    expect($('[data-file-menu]')).toBeNull();
  });

  it('uploads files one after another into the shown directory, then lists it again', async () => {
    const input = $('[data-explorer-upload-input]') as HTMLInputElement;
    // jsdom's File cannot hand out its bytes; the browser's can.
    const file = (text: string, name: string) =>
      Object.assign(new File([text], name), {
        arrayBuffer: async () => new TextEncoder().encode(text).buffer,
      });
    const files = [file('aa', 'one.txt'), file('b', 'bad.bin'), file('c', 'two.txt')];
    Object.defineProperty(input, 'files', { value: files, configurable: true });
    click(row('/home/u/src'));
    await settle();
    act(() => input.dispatchEvent(new Event('change', { bubbles: true })));
    for (let i = 0; i < 5; i++) await settle();
    expect(callsOf('upload_data').map((a) => [a.filename, a.remoteDirPath, a.data])).toEqual([
      ['one.txt', '/home/u', [97, 97]],
      ['bad.bin', '/home/u', [98]],
      ['two.txt', '/home/u', [99]],
    ]);
    expect(
      [...view.el.querySelectorAll('[data-upload-row]')].map((r) => [
        r.getAttribute('data-upload-row'),
        r.textContent,
      ]),
    ).toEqual([
      ['done', '✓one.txt'],
      ['error', '✗bad.bin — 업로드 실패'],
      ['done', '✓two.txt'],
    ]);
    // Listed again at each landing in the shown folder, however late; not for another folder
    // or another session.
    const before = listed().length;
    act(() => vi.advanceTimersByTime(2000));
    await settle();
    expect(listed().slice(before)).toEqual([]);
    const landed = (session_id: string, remote_path: string) =>
      act(() =>
        emit('transfer:completed', { transfer_id: 't', session_id, filename: '', remote_path }),
      );
    landed('s1', '/home/u/one.txt');
    landed('s2', '/home/u/two.txt');
    landed('s1', '/home/u/src/two.txt');
    await settle();
    expect(listed().slice(before)).toEqual(['/home/u']);
    expect(rows()).toEqual(['/home/u/src', '/home/u/a.txt']);
    act(() => vi.advanceTimersByTime(1000));
    expect(view.el.querySelectorAll('[data-upload-row]')).toHaveLength(0);
  });
});
