// The main page's road against the real program: local terminals, output,
// sizes, copy, search, exit, theme, layout persistence and throughput.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { after, before, test } from 'node:test';
import { pageSettled, waitFor, openWorkbench } from './workbench-page.mjs';

const ARTIFACTS =
  process.env.NUVREL_ARTIFACTS || path.resolve(import.meta.dirname, '../../build/e2e-artifacts');
const THROUGHPUT_BYTES = 64 * 1024 * 1024;
// Bounds the wait for the prompt after the file; how fast it comes is the benchmark's figure.
const CAT_LIMIT_MS = 180_000;

let w;
let page;
let resizesOf;
let writesOf;
let bufferLines;
let openLocalTerminal;
let run;

before(async () => {
  fs.mkdirSync(ARTIFACTS, { recursive: true });
  w = await openWorkbench();
  ({ page, resizesOf, writesOf, bufferLines, openLocalTerminal, run } = w);
});

after(async () => {
  await w?.close();
});

let first;
let second;

test('a local terminal opens from the session panel and shows Hangul output', async () => {
  first = await openLocalTerminal();
  await page.waitForSelector(`[data-session-row="${first}"]`);
  await run(first, 'echo 한글');
  await waitFor(
    async () => (await bufferLines(first)).some((l) => l === '한글'),
    'the Hangul line',
  );
});

test('the shell has the size of the emulator, and the status bar shows it', async () => {
  // The layout may still be settling (the status bar fills in): ask again until the shell's
  // answer is the emulator's size of the moment.
  let last;
  for (let attempt = 0; attempt < 4; attempt++) {
    const { cols, rows } = await w.emulator(first);
    await w.enter(first, `clear; echo "SIZE-${attempt}=$(stty size)"`);
    last = await waitFor(
      async () =>
        (await bufferLines(first))
          .map((l) => new RegExp(`^SIZE-${attempt}=(\\d+ \\d+)$`).exec(l)?.[1])
          .find(Boolean),
      'the answer of stty size',
    );
    if (last === `${rows} ${cols}`) {
      assert.equal(await page.textContent('[data-terminal-size]'), `${cols}×${rows}`);
      return;
    }
    await pageSettled(page);
  }
  assert.fail(
    `the shell answered ${last}, the emulator is ${JSON.stringify(await w.emulator(first))}`,
  );
});

test('a 2 px viewport change sends no resize, a 50 px one sends exactly one', async () => {
  const vp = page.viewportSize();
  let before = resizesOf(first).length;
  await page.setViewportSize({ width: vp.width + 2, height: vp.height });
  await w.allSent();
  assert.equal(resizesOf(first).length, before, 'no resize for 2 px');

  before = resizesOf(first).length;
  await page.setViewportSize({ width: vp.width + 52, height: vp.height });
  await waitFor(() => resizesOf(first).length > before, 'a resize for 50 px');
  await w.allSent();
  assert.equal(resizesOf(first).length, before + 1, 'exactly one resize for 50 px');
  await page.setViewportSize(vp);
  await waitFor(() => resizesOf(first).length > before + 1, 'the resize back');
  await w.allSent();
});

test('Ctrl+C with a selection copies and sends no interrupt', async () => {
  await run(first, 'echo copy-me-please');
  await waitFor(async () => (await bufferLines(first)).includes('copy-me-please'), 'the echo');
  const selected = await page.evaluate((id) => {
    const t = window.__terms[id];
    const b = t.buffer.active;
    for (let i = b.length - 1; i >= 0; i--) {
      if (b.getLine(i).translateToString(true) === 'copy-me-please') {
        t.select(0, i, 'copy-me-please'.length);
        return t.getSelection();
      }
    }
    return null;
  }, first);
  assert.equal(selected, 'copy-me-please');
  const writes = writesOf(first).length;
  await page.keyboard.press('Control+C');
  await waitFor(
    async () => (await page.evaluate(() => navigator.clipboard.readText())) === 'copy-me-please',
    'the selection in the clipboard',
  );
  await w.allSent();
  const later = writesOf(first).slice(writes);
  assert.ok(!later.some((m) => m.args.data.includes(3)), 'no 0x03 byte was sent');
});

test('search counts a word printed three times and cycles through it', async () => {
  await run(first, 'w=womb; for i in 1 2 3; do echo ${w}at; done');
  await waitFor(
    async () => (await bufferLines(first)).filter((l) => l === 'wombat').length === 3,
    'three lines',
  );
  await page.keyboard.press('Control+f');
  const box = page.locator('[data-terminal-search] input');
  await box.waitFor();
  await box.fill('wombat');
  const count = page.locator('[data-search-count]');
  await waitFor(async () => (await count.textContent()) === '1/3', '1/3');
  for (const want of ['2/3', '3/3', '1/3']) {
    await box.press('Enter');
    await waitFor(async () => (await count.textContent()) === want, want);
  }
  await box.press('Shift+Enter');
  await waitFor(async () => (await count.textContent()) === '3/3', '3/3 backwards');
  await box.press('Escape');
  await page.locator('[data-terminal-search]').waitFor({ state: 'detached' });
});

test('two terminals: screenshot, then exit shows the toast', async () => {
  second = await openLocalTerminal();
  await run(second, 'printf "\\e[32mready\\e[0m %s\\n" "두 번째 터미널"');
  await waitFor(
    async () => (await bufferLines(second)).some((l) => l.startsWith('ready')),
    'second output',
  );
  assert.equal(
    await page.evaluate(() => getComputedStyle(document.body).backgroundColor),
    'rgb(11, 18, 32)',
  );
  await page.screenshot({ path: path.join(ARTIFACTS, 'workbench-dark.png') });

  await run(second, 'exit');
  await page.getByText('세션 Exited (code: 0)').waitFor();
});

// Every byte of a 64 MiB cat reaches the emulator, counted exactly: what the shell prints
// around it (the command's line end and the prompt after it) is measured on an empty command
// line first. How fast it arrives is the throughput benchmark's figure, not this test's.
test('every byte of a 64 MiB cat reaches the terminal', async () => {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'nuvrel-e2e-'));
  const file = path.join(dir, 'big.txt');
  const line = Buffer.from(
    '0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ-the-quick-brown-fox-jumps-over-it\n',
  );
  const lines = Math.floor(THROUGHPUT_BYTES / line.length);
  fs.writeFileSync(file, Buffer.concat(Array(lines).fill(line)));
  try {
    const consumed = () => page.evaluate((id) => window.__consumed[id], first);
    // The cursor's line in the buffer and the text before the cursor on it.
    const cursor = () =>
      page.evaluate((id) => {
        const b = window.__terms[id].buffer.active;
        const y = b.baseY + b.cursorY;
        return { y, before: b.getLine(y).translateToString(false, 0, b.cursorX) };
      }, first);
    // Bytes taken once the cursor stands where the shell leaves it to wait for input: it prints
    // nothing more until it is given more.
    const takenWhen = async (ready, what, timeout) => {
      await waitFor(async () => ready(await cursor()), what, timeout);
      return consumed();
    };
    await page.click(`[data-tab-id="terminal-${first}"]`);
    await run(first, 'clear');
    const { before: prompt } = await waitFor(async () => {
      const c = await cursor();
      return c.y === 0 && c.before.trim() && !c.before.includes('clear') && c;
    }, 'the prompt on the cleared screen');
    let base = await consumed();
    await page.keyboard.press('Enter');
    const aroundCommand =
      (await takenWhen((c) => c.y === 1 && c.before === prompt, 'the next prompt')) - base;
    assert.ok(aroundCommand > 2, `an empty command line printed ${aroundCommand} bytes`);

    const command = `cat ${file}`;
    await page.keyboard.type(command);
    base = await takenWhen((c) => c.before === prompt + command, "the typed command's echo");
    await page.keyboard.press('Enter');
    // The pty turns each "\n" into "\r\n".
    const expected = lines * (line.length + 1) + aroundCommand;
    const got =
      (await takenWhen(
        (c) => c.y > 1 && c.before === prompt,
        'the prompt after the file',
        CAT_LIMIT_MS,
      )) - base;
    assert.equal(
      got,
      expected,
      'exactly the file, the line end and the prompt reached the terminal',
    );
  } finally {
    fs.rmSync(dir, { recursive: true, force: true });
  }
});

test('a resized sidebar and the light theme survive a reload', async () => {
  for (const id of [first, second])
    await page.click(`[data-tab-id="terminal-${id}"] [data-tab-close]`);
  await page.getByText('세션을 선택하거나 새로 만드세요').waitFor();

  const handle = page.locator('[data-sidebar-handle="left"]');
  const box = await handle.boundingBox();
  await page.mouse.move(box.x + 2, box.y + 100);
  await page.mouse.down();
  await page.mouse.move(box.x + 42, box.y + 100, { steps: 4 });
  await page.mouse.move(box.x + 82, box.y + 100, { steps: 4 });
  await page.mouse.up();
  const width = await page
    .locator('[data-sidebar="left"]')
    .evaluate((el) => el.getBoundingClientRect().width);
  assert.equal(width, 300);
  // The layout is written a moment after the last change.
  await waitFor(
    () =>
      page.evaluate(
        () => JSON.parse(localStorage.getItem('nuvrel-workbench') ?? '{}').leftSidebarWidth === 300,
      ),
    'the layout written',
  );

  // The theme is a stored setting; the page applies it when it loads.
  await page.evaluate(() => {
    const s = JSON.parse(localStorage.getItem('nuvrel-settings') ?? '{}');
    localStorage.setItem('nuvrel-settings', JSON.stringify({ ...s, theme: 'light' }));
  });
  await page.reload();
  await page.waitForSelector('[data-status-bar]');
  assert.equal(
    await page.locator('[data-sidebar="left"]').evaluate((el) => el.getBoundingClientRect().width),
    300,
  );
  assert.equal(
    await page.evaluate(() => getComputedStyle(document.body).backgroundColor),
    'rgb(245, 247, 250)',
  );

  const a = await openLocalTerminal();
  await run(a, 'ls /');
  const b = await openLocalTerminal();
  await run(b, 'echo 밝은 테마');
  await waitFor(async () => (await bufferLines(b)).includes('밝은 테마'), 'light output');
  await page.screenshot({ path: path.join(ARTIFACTS, 'workbench-light.png') });
});
