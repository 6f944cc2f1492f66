import { describe, expect, it } from 'vitest';
import { fileTypeOf } from './fileType';

describe('fileTypeOf', () => {
  it.each([
    ['README.md', 'markdown'],
    ['notes.MD', 'markdown'],
    ['page.mdx', 'markdown'],
    ['photo.JPEG', 'image'],
    ['favicon.ico', 'image'],
    ['logo.svg', 'svg'],
    ['paper.pdf', 'pdf'],
    ['Makefile', 'text'],
    ['Dockerfile', 'text'],
    ['.gitignore', 'text'],
    ['.env', 'text'],
    ['config.JSON', 'text'],
    ['main.rs', 'text'],
    ['app.rb', 'binary'],
    ['index.php', 'binary'],
    ['archive.tar.gz', 'binary'],
    ['trailing.', 'binary'],
    ['README', 'binary'],
    ['constructor', 'binary'],
    ['x.toString', 'binary'],
  ])('%s is %s', (name, type) => {
    expect(fileTypeOf(name)).toBe(type);
  });
});
