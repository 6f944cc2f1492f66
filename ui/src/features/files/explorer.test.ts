import { describe, expect, it } from 'vitest';
import type { DirEntry } from '../../api/types';
import { entryIconKind, entryPath, formatFileSize, parentDir, treeRows } from './explorer';

describe('explorer paths', () => {
  it.each([
    ['/home/user', '/home'],
    ['/home', '/'],
    ['/', null],
    ['~/src', '~'],
    ['~', null],
    ['C:', null],
    ['C:/Users', 'C:'],
  ])('up from %s is %s', (cwd, parent) => expect(parentDir(cwd)).toBe(parent));

  it.each([
    ['/', 'etc', '/etc'],
    ['/home/u', 'a.txt', '/home/u/a.txt'],
    ['~', '.bashrc', '~/.bashrc'],
  ])('an entry under %s named %s is %s', (parent, name, full) =>
    expect(entryPath(parent, name)).toBe(full),
  );
});

describe('tree rows', () => {
  const dir = (name: string) => ({ name, is_dir: true }) as DirEntry;
  const file = (name: string) => ({ name, is_dir: false }) as DirEntry;

  it('open directories show their loaded children below them, dot-files only when asked', () => {
    const entries = [dir('a'), dir('b'), file('.rc'), file('z')];
    const children = new Map([
      ['/a', [dir('inner'), file('.hidden')]],
      ['/a/inner', [file('deep')]],
      ['/b', [file('not-open')]],
    ]);
    const expanded = new Set(['/a', '/a/inner', '/z']);
    const rows = (hidden: boolean) =>
      treeRows(entries, '/', expanded, children, hidden).map((r) => `${r.depth}:${r.fullPath}`);
    expect(rows(false)).toEqual(['0:/a', '1:/a/inner', '2:/a/inner/deep', '0:/b', '0:/z']);
    expect(rows(true)).toEqual([
      '0:/a',
      '1:/a/inner',
      '2:/a/inner/deep',
      '1:/a/.hidden',
      '0:/b',
      '0:/.rc',
      '0:/z',
    ]);
  });
});

describe('formatFileSize', () => {
  it.each([
    [0, '0 B'],
    [512, '512 B'],
    [1023, '1023 B'],
    [1024, '1.0 K'],
    [1536, '1.5 K'],
    [1_048_575, '1024.0 K'],
    [1_048_576, '1.0 M'],
    [5 * 1024 ** 3, '5.0 G'],
  ])('%d bytes read %s', (n, text) => expect(formatFileSize(n)).toBe(text));
});

describe('entry icons', () => {
  const e = (name: string, is_dir = false, is_symlink = false) => ({ name, is_dir, is_symlink });
  it.each([
    [e('lib', true, true), 'link'],
    [e('src', true), 'folder'],
    [e('App.TSX'), 'code'],
    [e('Makefile'), 'file'],
    [e('json'), 'code'],
    [e('notes.md'), 'text'],
    [e('photo.png'), 'file'],
  ])('%o shows %s', (entry, kind) => expect(entryIconKind(entry)).toBe(kind));
});
