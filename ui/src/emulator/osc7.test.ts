import { describe, expect, it } from 'vitest';
import { parseOsc7 } from './osc7';

describe('OSC 7 working-directory reports', () => {
  it.each([
    ['file://host/home/me/src', '/home/me/src'],
    ['file:///tmp', '/tmp'],
    ['file://host/home/me/%ED%95%9C%20dir', '/home/me/한 dir'],
    ['file://PC/C:/Users/me', 'C:/Users/me'],
    ['/var/log', '/var/log'],
    ['D:\\work', 'D:\\work'],
  ])('%s reports %s', (report, path) => {
    expect(parseOsc7(report)).toBe(path);
  });

  it.each([
    ['relative/path'],
    ['http://host/x'],
    [''],
    ['file://host/%E0%A4%A'],
    ['file://[bad/x'],
  ])('%s reports nothing', (report) => {
    expect(parseOsc7(report)).toBeNull();
  });
});
