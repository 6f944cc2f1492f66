// A page loaded again (a reload, a second browser tab) against the real program: the sessions'
// recent output is drawn again without answering the queries in it to the shell, and
// full-screen programs look as they did before, with nothing typed (how soon:
// bench/page/reload_redraw.mjs).
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, test } from 'node:test';
import { ARTIFACTS } from './ssh-page.mjs';
import { looks, startFullScreen, stopFullScreen } from './full-screen-programs.mjs';
import { initScript, openWorkbench, waitFor } from './workbench-page.mjs';

let w;
let page;

before(async () => {
  w = await openWorkbench();
  page = w.page;
  fs.mkdirSync(ARTIFACTS, { recursive: true });
});

after(async () => {
  if (w) stopFullScreen(w.app.home);
  await w?.close();
});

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

test('vim, htop and tmux look as before a reload, with nothing typed', async () => {
  const ids = await startFullScreen(w);
  const before = await looks(page, ids);
  const writesBefore = ids.map((id) => w.writesOf(id).length);

  await page.reload();
  await page.waitForSelector('[data-status-bar]');
  let shown;
  try {
    await waitFor(async () => {
      shown = await looks(page, ids);
      return JSON.stringify(shown) === JSON.stringify(before);
    }, 'the programs as before the reload');
  } catch (e) {
    assert.deepEqual(shown, before, e.message);
  }
  assert.deepEqual(
    ids.map((id) => w.writesOf(id).length),
    writesBefore,
    'nothing was typed into the sessions',
  );

  await w.activate(ids[0]);
  await waitFor(
    async () => JSON.stringify((await looks(page, ids)).vim) === JSON.stringify(before.vim),
    'vim shown',
  );
  await page.screenshot({ path: path.join(ARTIFACTS, 'vim-after-reload-serve.png') });
});
