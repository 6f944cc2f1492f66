// A page loaded again (a reload, a second browser tab) against the real program: the sessions'
// recent output is drawn again without answering the queries in it to the shell, and
// full-screen programs look as they did before, with nothing typed.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, test } from 'node:test';
import { ARTIFACTS } from './ssh-page.mjs';
import { initScript, openWorkbench, waitFor } from './workbench-page.mjs';

let w;
let page;
const tmuxSocket = () => path.join(w.app.home, 'tmux.sock');

before(async () => {
  w = await openWorkbench();
  page = w.page;
  fs.mkdirSync(ARTIFACTS, { recursive: true });
});

after(async () => {
  // tmux's server leaves the session's process group; it goes with its socket's owner.
  try {
    if (w) execFileSync('tmux', ['-S', tmuxSocket(), 'kill-server'], { stdio: 'ignore' });
  } catch {
    /* no server */
  }
  await w?.close();
});

/** The rows the emulator shows and its cursor, in the page `p`. */
const screenOf = (p, id) =>
  p.evaluate((id) => {
    const t = window.__terms[id];
    const b = t.buffer.active;
    const rows = [];
    for (let i = 0; i < t.rows; i++) rows.push(b.getLine(b.viewportY + i).translateToString(true));
    return { rows, cursor: [b.cursorX, b.cursorY], size: [t.cols, t.rows] };
  }, id);

/** A page of the same program in the browser, loaded with its address, showing its sessions. */
async function loadedPage(p, ids) {
  await p.waitForSelector('[data-status-bar]');
  await waitFor(
    () => p.evaluate((ids) => ids.every((id) => window.__consumed[id] > 0), ids),
    'the sessions drawn again',
  );
}

test('a reload and a second browser tab type nothing into the session', async () => {
  const id = await w.openLocalTerminal();
  const typed = path.join(w.app.home, 'typed');
  // Queries a program asks the terminal (device attributes twice, two colours, the cursor
  // position, a mode, the status); the answers of this page land in the file, and so does
  // every byte the shell's terminal gets after them.
  fs.writeFileSync(
    path.join(w.app.home, 'queries.sh'),
    [
      'stty -icanon -echo min 1 time 0',
      "printf '\\033[c\\033[>c\\033]10;?\\033\\\\\\033]11;?\\007\\033[6n\\033[?2004$p\\033[5n'",
      'exec cat > "$HOME/typed"',
    ].join('\n'),
  );
  await w.enter(id, 'sh ~/queries.sh');
  const read = () => (fs.existsSync(typed) ? fs.readFileSync(typed, 'latin1') : '');
  await waitFor(() => read().endsWith('\x1b[0n'), "this page's answers");
  const answered = read();
  assert.ok(answered.includes('\x1b[?1;2c'), JSON.stringify(answered));

  // Each page types a letter once it has drawn the session again: the file then holds
  // exactly the letters, since what a page sends reaches the session in order.
  const typeLetter = async (p, letter) => {
    await p.click(`[data-tab-id="terminal-${id}"]`);
    await p.click(`[data-session-container="${id}"] .xterm`);
    await p.keyboard.type(letter);
    await waitFor(() => read().endsWith(letter), `the letter ${letter}`);
  };
  await page.reload();
  await loadedPage(page, [id]);
  await typeLetter(page, 'A');
  assert.equal(JSON.stringify(read()), JSON.stringify(`${answered}A`));

  const second = await page.context().newPage();
  try {
    await second.addInitScript(initScript);
    await second.goto(w.app.url);
    await loadedPage(second, [id]);
    await typeLetter(second, 'B');
    assert.equal(JSON.stringify(read()), JSON.stringify(`${answered}AB`));
  } finally {
    await second.close();
  }
});

// What must look the same: vim's screen, ruler and cursor; htop's layout (its meters and
// processes change by themselves); tmux's pane and where its status line is (its clock ticks).
const PROGRAMS = [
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
    start: `tmux -S "$HOME/tmux.sock" -f /dev/null new-session 'seq 1 300; exec sleep 600'`,
    // The window is named after the pane's program once seq has ended.
    ready: (s) => s.rows.some((r) => r.trim() === '300') && /^\[0\] 0:sleep/.test(s.rows.at(-1)),
    look: (s) => ({ pane: s.rows.slice(0, -1), status: s.rows.at(-1).slice(0, 14) }),
  },
];

test('vim, htop and tmux look as before a reload, with nothing typed', async () => {
  const ids = [];
  for (const program of PROGRAMS) {
    const id = await w.openLocalTerminal();
    ids.push(id);
    await w.enter(id, program.start);
    await waitFor(async () => program.ready(await screenOf(page, id)), `${program.name} drawn`);
  }
  const before = {};
  for (const [i, program] of PROGRAMS.entries())
    before[program.name] = program.look(await screenOf(page, ids[i]));
  const writesBefore = ids.map((id) => w.writesOf(id).length);

  await page.reload();
  await page.waitForSelector('[data-status-bar]');
  const loadedAt = Date.now();
  for (const [i, program] of PROGRAMS.entries()) {
    let shown;
    try {
      await waitFor(async () => {
        shown = program.look(await screenOf(page, ids[i]));
        return JSON.stringify(shown) === JSON.stringify(before[program.name]);
      }, `${program.name} as before the reload`);
    } catch (e) {
      assert.deepEqual(shown, before[program.name], e.message);
    }
    console.error(`# ${program.name} as before the reload ${Date.now() - loadedAt} ms after load`);
  }
  assert.deepEqual(
    ids.map((id) => w.writesOf(id).length),
    writesBefore,
    'nothing was typed into the sessions',
  );

  await w.activate(ids[0]);
  await waitFor(
    async () =>
      JSON.stringify(PROGRAMS[0].look(await screenOf(page, ids[0]))) === JSON.stringify(before.vim),
    'vim shown',
  );
  await page.screenshot({ path: path.join(ARTIFACTS, 'vim-after-reload-serve.png') });
});
