// Full-screen programs in terminals of the main page, and what of their screens must look the
// same after the page is loaded again: vim's screen, ruler and cursor; htop's layout (its
// meters and processes change by themselves); tmux's pane and where its status line is (its
// clock ticks). Shared by the reload test and its benchmark (bench/page/reload_redraw.mjs).
import { execFileSync } from 'node:child_process';
import path from 'node:path';
import { waitFor } from './workbench-page.mjs';

const tmuxSocket = (home) => path.join(home, 'tmux.sock');

/** The rows the emulator shows and its cursor, in the page `p`; null before it exists. */
export const screenOf = (p, id) =>
  p.evaluate((id) => {
    const t = window.__terms[id];
    if (!t) return null;
    const b = t.buffer.active;
    const rows = [];
    for (let i = 0; i < t.rows; i++) rows.push(b.getLine(b.viewportY + i).translateToString(true));
    return { rows, cursor: [b.cursorX, b.cursorY], size: [t.cols, t.rows] };
  }, id);

export const FULL_SCREEN_PROGRAMS = [
  {
    name: 'vim',
    start: 'seq 1 400 > nums.txt; vim +150 nums.txt',
    ready: (s) => s.rows.at(-1).includes('nums.txt'),
    // The file's name in the message line goes with any full redraw, as with Ctrl+L.
    look: (s) => ({ ...s, rows: s.rows.slice(0, -1), ruler: s.rows.at(-1).slice(-20) }),
  },
  {
    name: 'htop',
    start: 'htop',
    ready: (s) => s.rows.some((r) => /PID USER/.test(r)) && /^F1Help/.test(s.rows.at(-1)),
    look: (s) => ({
      header: s.rows.findIndex((r) => /PID USER/.test(r)),
      keys: s.rows.at(-1).slice(0, 30),
      size: s.size,
    }),
  },
  {
    name: 'tmux',
    // A server of the program's own home, ended by stopFullScreen.
    start: `tmux -S "$HOME/tmux.sock" -f /dev/null new-session 'seq 1 300; exec sleep 600'`,
    // The window is named after the pane's program once seq has ended.
    ready: (s) => s.rows.some((r) => r.trim() === '300') && /^\[0\] 0:sleep/.test(s.rows.at(-1)),
    look: (s) => ({ pane: s.rows.slice(0, -1), status: s.rows.at(-1).slice(0, 14) }),
  },
];

/** One terminal per program, each started and drawn; resolves to their session ids. */
export async function startFullScreen(w) {
  const ids = [];
  for (const program of FULL_SCREEN_PROGRAMS) {
    const id = await w.openLocalTerminal();
    ids.push(id);
    await w.enter(id, program.start);
    await waitFor(async () => {
      const screen = await screenOf(w.page, id);
      return screen && program.ready(screen);
    }, `${program.name} drawn`);
  }
  return ids;
}

/** What each program's screen looks like now, by name (null before its emulator exists). */
export async function looks(page, ids) {
  const out = {};
  for (const [i, program] of FULL_SCREEN_PROGRAMS.entries()) {
    const screen = await screenOf(page, ids[i]);
    out[program.name] = screen && program.look(screen);
  }
  return out;
}

/** tmux's server leaves its session's process group: it ends with its socket's owner. */
export function stopFullScreen(home) {
  try {
    execFileSync('tmux', ['-S', tmuxSocket(home), 'kill-server'], { stdio: 'ignore' });
  } catch {
    /* no server */
  }
}
