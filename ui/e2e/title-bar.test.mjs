// The title bar, palette, menus, global shortcuts and split panes against the real program.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';
import { waitFor, openWorkbench } from './workbench-page.mjs';

let w;
let page;

before(async () => {
  w = await openWorkbench();
  page = w.page;
});

after(async () => {
  await w?.close();
});

const bytesOf = (id) =>
  w.writesOf(id).flatMap((m) => (typeof m.args.data === 'string' ? [] : m.args.data));

test('Ctrl+W in the terminal closes the tab and its session, and sends no 0x17', async () => {
  const id = await w.openLocalTerminal();
  await page.click(`[data-session-container="${id}"] .xterm`);
  await page.keyboard.press('Control+w');
  await waitFor(
    () => w.sent.some((m) => m.cmd === 'close_session' && m.args.sessionId === id),
    'close_session',
  );
  await page.locator(`[data-tab-id="terminal-${id}"]`).waitFor({ state: 'detached' });
  await w.allSent();
  assert.ok(!bytesOf(id).includes(0x17), 'no Ctrl+W byte reached the shell');
});

test('Ctrl+R reloads nothing outside the terminal and reaches the shell inside it', async () => {
  const id = await w.openLocalTerminal();
  await page.evaluate(() => {
    window.__stillHere = true;
  });
  await page.click('[data-sidebar="left"]');
  await page.keyboard.press('Control+r');
  await page.keyboard.press('Control+Shift+R');
  await page.keyboard.press('F5');
  // Checked again below, after a key that has made its way through the shell.
  await w.allSent();
  assert.equal(await page.evaluate(() => window.__stillHere), true, 'the page was not reloaded');

  await page.click(`[data-session-container="${id}"] .xterm`);
  await page.keyboard.press('Control+r');
  await waitFor(() => bytesOf(id).includes(0x12), 'the 0x12 byte');
  await page.keyboard.press('Control+g'); // leave bash's reverse search
  assert.equal(await page.evaluate(() => window.__stillHere), true);
});

test('the palette runs "터미널 분할": two panes, input reaches the right session, Ctrl+\\ ends it', async () => {
  const left = Object.keys(await page.evaluate(() => window.__terms)).at(-1);
  const right = await w.openLocalTerminal();
  await w.activate(left);

  await page.click('button[data-command-palette]');
  await page.keyboard.type('>분할');
  assert.deepEqual(await page.locator('[role="option"]').allTextContents(), ['터미널 분할Ctrl+\\']);
  await page.keyboard.press('Enter');
  await page.locator('[data-split-pane="right"]').waitFor();
  assert.equal(await page.locator('input[data-command-palette]').count(), 0, 'palette closed');
  const headers = await page
    .locator('[data-split-header] button')
    .evaluateAll((bs) => bs.map((b) => b.getAttribute('aria-label')));
  assert.equal(headers.length, 2);
  assert.match(headers[0], /^현재 세션: /);
  assert.match(headers[1], /^세션 변경: /);

  await page.click('[data-split-pane="right"] .xterm');
  await page.keyboard.type('echo right-pane-$((6*7))');
  await page.keyboard.press('Enter');
  await waitFor(() => w.typedInto(right).includes('right-pane-'), 'input for the right session');
  assert.ok(!w.typedInto(left).includes('right-pane-'));

  await page.keyboard.press('Control+\\');
  await page.locator('[data-split-pane="right"]').waitFor({ state: 'detached' });
});

test('with a split whose right pane has the keyboard, a new tab takes what the user types', async () => {
  const left = await w.openLocalTerminal();
  await w.openLocalTerminal();
  await w.activate(left);
  await page.keyboard.press('Control+\\');
  await page.locator('[aria-label="세션 선택"] button').last().click();
  const rightView = page.locator('[data-split-pane="right"] [data-terminal-view]');
  const right = await rightView.getAttribute('data-terminal-view');
  await page.click('[data-split-pane="right"] .xterm');

  const opened = await w.openLocalTerminal();
  await page.keyboard.type('echo new-tab-$((6*7))');
  await page.keyboard.press('Enter');
  await waitFor(() => w.typedInto(opened).includes('new-tab-'), 'input for the new tab');
  assert.ok(!w.typedInto(right).includes('new-tab-'), 'nothing for the right pane');
  await page.keyboard.press('Control+\\');
  await page.locator('[data-split-pane="right"]').waitFor({ state: 'detached' });
});

test('after the palette or a dialog closes, the keyboard is back in the terminal', async () => {
  const id = await w.openLocalTerminal();
  await page.click(`[data-session-container="${id}"] .xterm`);
  const dialog = '[data-dialog="connect"]';
  const ways = [
    [
      'the palette and Escape',
      async () => {
        await page.keyboard.press('Control+Shift+P');
        await page.locator('input[data-command-palette]').waitFor();
        await page.keyboard.press('Escape');
        await page.locator('input[data-command-palette]').waitFor({ state: 'detached' });
      },
    ],
    [
      'a dialog the palette opened, and Escape',
      async () => {
        await page.keyboard.press('Control+Shift+P');
        await page.keyboard.type('>새 연결');
        await page.keyboard.press('Enter');
        await page.locator(dialog).waitFor();
        await page.keyboard.press('Escape');
        await page.locator(dialog).waitFor({ state: 'detached' });
      },
    ],
    [
      "a dialog's Cancel button",
      async () => {
        await page.keyboard.press('Control+Shift+N');
        await page.click(`${dialog} button:text-is("Cancel")`);
        await page.locator(dialog).waitFor({ state: 'detached' });
      },
    ],
  ];
  for (const [i, [way, close]] of ways.entries()) {
    await close();
    await page.keyboard.type(`echo back-${i}`);
    await page.keyboard.press('Enter');
    await waitFor(() => w.typedInto(id).includes(`echo back-${i}\r`), `typing after ${way}`);
  }
});

test('the View menu switches the theme and names the other one', async () => {
  await page.click('[role="menubar"] >> text=View');
  await page.click('[role="menu"] >> text=테마: 라이트로 전환');
  assert.equal(await page.evaluate(() => document.documentElement.dataset.theme), 'light');
  await page.click('[role="menubar"] >> text=View');
  assert.equal(await page.locator('[role="menu"] >> text=테마: 다크로 전환').count(), 1);
  await page.keyboard.press('Escape');
  assert.equal(await page.locator('[role="menu"]').count(), 0);
});
