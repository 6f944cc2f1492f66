import { describe, expect, it } from 'vitest';
import { shellWordForPath } from './shellWord';

describe('the uploaded path typed at the prompt', () => {
  it.each([
    ['/tmp/quorvel/s1/capture-1700000000000.png', '/tmp/quorvel/s1/capture-1700000000000.png'],
    ['/home/u/my file.txt', "'/home/u/my file.txt'"],
    ['/home/u/$(touch /tmp/pwned)', "'/home/u/$(touch /tmp/pwned)'"],
    ["/home/u/it's", "'/home/u/it'\\''s'"],
    ['/home/u/`id`;rm -rf ~', "'/home/u/`id`;rm -rf ~'"],
    ['/home/u/보고서.pdf', "'/home/u/보고서.pdf'"],
    ['~/notes.txt', '~/notes.txt'],
    ['~/a b', "~/'a b'"],
    ['~user/x', "'~user/x'"],
  ])('%s is typed as %s', (path, word) => expect(shellWordForPath(path)).toBe(word));

  it.each([
    '/tmp/a\nrm -rf ~',
    '/tmp/a\rb',
    '/tmp/\u001b[31m',
    '/tmp/a\u007f',
    '/tmp/\u009b1m',
    '',
    // fish would end the quotes at \' and run the rest; csh would expand !
    "/tmp/notes\\'; touch PWNED #.txt",
    '/tmp/a\\b',
    '/tmp/hi!',
  ])('%j is refused', (path) => expect(shellWordForPath(path)).toBeNull());
});
