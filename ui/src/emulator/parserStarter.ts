import type { Terminal } from '@xterm/xterm';

/**
 * Has the emulator parse its next write at once, in the task that hands it over, as it does
 * for the first output after a keystroke; otherwise it parses in a later task, after the
 * frame the page is about to draw. Output then reaches the screen a frame sooner, and during
 * a flood what came in one turn is parsed before that turn's frame. Reaches into the
 * emulator's write queue (not public in xterm 5); without it, writes stay as they are.
 */
export function parserStarter(term: Terminal): () => void {
  const core = (term as unknown as { _core?: { _writeBuffer?: { handleUserInput?: unknown } } })
    ._core;
  const queue = core?._writeBuffer;
  if (typeof queue?.handleUserInput !== 'function') return () => {};
  const start = queue.handleUserInput as () => void;
  return () => start.call(queue);
}
