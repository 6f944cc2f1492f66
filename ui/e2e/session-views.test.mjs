// One session shown in several views against the real program: the main page, a second
// browser tab, a torn-off mini window (while the main page keeps its hidden view) and that
// window's page loaded again. A program that records every byte its terminal gets asks the
// terminal's queries each time; every round is answered once, whatever the views.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, test } from 'node:test';
import { initScript, openWorkbench, waitFor } from './workbench-page.mjs';

// Device attributes (two kinds), a colour, the cursor position, a mode and the status report,
// whose answer (ESC [ 0 n) ends each round's answers.
const QUERIES = String.raw`\033[c\033[>c\033]11;?\007\033[6n\033[?2004$p\033[5n`;
const DA = '\x1b[?1;2c';

let w;
let page;
let id;
let typed;
let second;
let mini;

const read = () => (fs.existsSync(typed) ? fs.readFileSync(typed, 'latin1') : '');
const count = (text, part) => text.split(part).length - 1;

before(async () => {
  w = await openWorkbench();
  page = w.page;
  id = await w.openLocalTerminal();
  await w.openLocalTerminal(); // a tab bar of one tab tears nothing off
  await w.activate(id);
  typed = path.join(w.app.home, 'typed');
  // Asks whenever the file "ask" appears, then shows the round's number; every byte the
  // terminal sends goes to the file "typed".
  fs.writeFileSync(
    path.join(w.app.home, 'asker.sh'),
    [
      'stty -icanon -echo min 1 time 0',
      'n=0',
      `(while :; do if [ -e "$HOME/ask" ]; then rm -f "$HOME/ask"; n=$((n+1)); printf '${QUERIES}asked-%d\\n' "$n"; fi; sleep 0.05; done) &`,
      'exec cat > "$HOME/typed"',
    ].join('\n'),
  );
  await w.enter(id, 'sh ~/asker.sh');
  await waitFor(() => fs.existsSync(typed), 'the recorder');
});

after(async () => {
  await w?.close();
});

const lines = (p) =>
  p.evaluate((id) => {
    const b = window.__terms[id].buffer.active;
    const out = [];
    for (let i = 0; i < b.length; i++) out.push(b.getLine(i).translateToString(true));
    return out;
  }, id);

/**
 * One round: the program asks, every page's view parses it (and sends its answer, if any,
 * then), and each page in turn then types a letter of its own, which reaches the program after
 * that page's answer. The page expected to answer comes first: a letter makes its page the
 * answerer, so one typed elsewhere first could take the round from answers still on their way.
 * Resolves with what the program got in the round.
 */
async function round(n, pages) {
  const start = read().length;
  fs.writeFileSync(path.join(w.app.home, 'ask'), '');
  for (const p of pages)
    await waitFor(async () => (await lines(p)).includes(`asked-${n}`), `round ${n} drawn`);
  for (const [i, p] of pages.entries()) {
    const letter = String.fromCharCode(0x41 + i);
    await p.evaluate(({ id, letter }) => window.__terms[id].input(letter, true), { id, letter });
    await waitFor(() => read().slice(start).includes(letter), `the letter ${letter}`);
  }
  return read().slice(start);
}

/** The page's view of the session has drawn its last round (a torn-off screen or the replay). */
const drawn = (p, n) =>
  waitFor(
    async () =>
      (await p.evaluate((id) => !!window.__terms[id], id)) &&
      (await lines(p)).includes(`asked-${n}`),
    'the session drawn',
  );

async function openPageAt(url, n) {
  const p = await page.context().newPage();
  await p.addInitScript(initScript);
  await p.goto(url);
  await drawn(p, n);
  return p;
}

async function tearOff(tabId) {
  const tab = await page.locator(`[data-tab-id="${tabId}"]`).boundingBox();
  const bar = await page.locator('[role="tablist"]').boundingBox();
  const x = tab.x + tab.width / 2;
  await page.mouse.move(x, tab.y + tab.height / 2);
  await page.mouse.down();
  await page.mouse.move(x, tab.y + tab.height / 2 + 10, { steps: 2 });
  await page.mouse.move(x, bar.y + bar.height + 80, { steps: 4 });
  await page.mouse.up();
  await page.locator(`[data-tab-id="${tabId}"]`).waitFor({ state: 'detached' });
}

test('one page answers; a second browser tab adds no answer', async () => {
  const alone = await round(1, [page]);
  assert.equal(count(alone, DA), 1, JSON.stringify(alone));
  assert.equal(count(alone, '\x1b[0n'), 1);

  second = await openPageAt(w.app.url, 1);
  // The tab that loaded last answers until a user types elsewhere.
  const both = await round(2, [second, page]);
  assert.equal(count(both, DA), 1, JSON.stringify(both));
  assert.equal(count(both, '\x1b[0n'), 1);
  // The main page's user typed last: its page answers now, still once.
  const again = await round(3, [page, second]);
  assert.equal(count(again, DA), 1, JSON.stringify(again));
  await second.close();
});

test('torn off, the mini window and the main page’s hidden view answer once', async () => {
  await tearOff(`terminal-${id}`);
  const { url } = await w.app.waitForWindow((win) => win.label.startsWith('mini-'));
  mini = await openPageAt(url, 3);
  const got = await round(4, [mini, page]);
  assert.equal(count(got, DA), 1, JSON.stringify(got));
  assert.equal(count(got, '\x1b[0n'), 1);
  // Nothing the views answered landed as text: the round holds its answers and letters only.
  const text = got
    // eslint-disable-next-line no-control-regex
    .replace(/\x1b\][^\x07\x1b]*(?:\x07|\x1b\\)/g, '')
    // eslint-disable-next-line no-control-regex
    .replace(/\x1b\[[0-?]*[ -/]*[@-~]/g, '');
  assert.deepEqual([...text].sort(), ['A', 'B'], JSON.stringify(got));
});

test("a mini window's page loaded again finds its session, draws it and answers once", async () => {
  await mini.reload();
  await drawn(mini, 4);
  assert.match(await mini.locator('[data-mini-title-bar]').textContent(), /^Local: /);
  const got = await round(5, [mini, page]);
  assert.equal(count(got, DA), 1, JSON.stringify(got));
  // Typing there reaches the session.
  await mini.click('.xterm');
  await mini.keyboard.type('Z');
  await waitFor(() => read().endsWith('Z'), 'a key typed in the reloaded window');
});
