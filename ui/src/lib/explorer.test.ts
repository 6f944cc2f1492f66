import { describe, expect, it } from 'vitest';
import { entryIconKind, entryPath, formatFileSize, parentDir } from './explorer';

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
