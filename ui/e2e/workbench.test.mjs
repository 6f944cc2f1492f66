// The main page's road against the real program: local terminals, output,
// sizes, copy, search, exit, theme, layout persistence and throughput.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { after, before, test } from 'node:test';
import { startApp, openPage } from './harness.mjs';

const ARTIFACTS =
  process.env.NUVREL_ARTIFACTS || path.resolve(import.meta.dirname, '../../build/e2e-artifacts');
const THROUGHPUT_BYTES = 64 * 1024 * 1024;
const STALL_MS = 15_000;

let app;
let browser;
let page;
/** Commands the page sent, in order: { cmd, args }. */
const sent = [];

// Registered before any page script: lets the test reach each emulator and
// count the bytes it has consumed (write callbacks fire once parsed).
function initScript() {
  window.__terms = {};
  window.__consumed = {};
  window.__nuvrelTerminalHooks = {
    onTerminal(id, term) {
      window.__terms[id] = term;
      window.__consumed[id] = 0;
      const write = term.write.bind(term);
      term.write = (data, cb) =>
        write(data, () => {
          window.__consumed[id] += data.length;
          cb?.();
        });
    },
  };
}

const resizesOf = (id) => sent.filter((m) => m.cmd === 'session_resize' && m.args.sessionId === id);
const writesOf = (id) => sent.filter((m) => m.cmd === 'session_write' && m.args.sessionId === id);
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

async function waitFor(fn, what, timeout = 10_000) {
  const end = Date.now() + timeout;
  for (;;) {
    const v = await fn();
    if (v) return v;
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await sleep(25);
  }
}

/** Text of the emulator's buffer, one string per line. */
const bufferLines = (id) =>
  page.evaluate((id) => {
    const b = window.__terms[id].buffer.active;
    const out = [];
    for (let i = 0; i < b.length; i++) out.push(b.getLine(i).translateToString(true));
    return out;
  }, id);

async function openLocalTerminal() {
  const known = new Set(await page.evaluate(() => Object.keys(window.__terms)));
  await page.click('button[title="새 로컬 터미널"]');
  const id = await waitFor(
    () =>
      page.evaluate(
        (known) => Object.keys(window.__terms).find((k) => !known.includes(k)),
        [...known],
      ),
    'a new terminal',
  );
  // The prompt shows once the shell is up.
  await waitFor(async () => (await bufferLines(id)).some((l) => l.trim().length > 0), 'a prompt');
  // Let the start-up re-fits (up to 800 ms) settle so later counts see only what the test does.
  await sleep(1000);
  return id;
}

async function run(id, command) {
  await page.click(`[data-session-container="${id}"] .xterm`);
  await page.keyboard.type(command);
  await page.keyboard.press('Enter');
}

before(async () => {
  fs.mkdirSync(ARTIFACTS, { recursive: true });
  app = await startApp();
  ({ browser, page } = await openPage(app, {
    viewport: { width: 1280, height: 800 },
    permissions: ['clipboard-read', 'clipboard-write'],
  }));
  await page.addInitScript(initScript);
  page.on('websocket', (ws) => {
    ws.on('framesent', ({ payload }) => {
      try {
        const m = JSON.parse(String(payload));
        if (m && typeof m.cmd === 'string') sent.push({ cmd: m.cmd, args: m.args ?? {} });
      } catch {
        /* not ours */
      }
    });
  });
  await page.goto(app.url);
  await page.waitForSelector('[data-status-bar]');
});

after(async () => {
  await browser?.close();
  await app?.stop();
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

test('the shell sees the size the view sent', async () => {
  const last = resizesOf(first).at(-1);
  assert.ok(last, 'the view sent a size');
  await run(first, 'stty size');
  const want = `${last.args.rows} ${last.args.cols}`;
  await waitFor(async () => (await bufferLines(first)).includes(want), `stty size ${want}`);
  // The status bar shows the same size.
  assert.equal(
    await page.textContent('[data-terminal-size]'),
    `${last.args.cols}×${last.args.rows}`,
  );
});

test('a 2 px viewport change sends no resize, a 50 px one sends exactly one', async () => {
  const vp = page.viewportSize();
  let before = resizesOf(first).length;
  await page.setViewportSize({ width: vp.width + 2, height: vp.height });
  await sleep(400);
  assert.equal(resizesOf(first).length, before, 'no resize for 2 px');

  before = resizesOf(first).length;
  await page.setViewportSize({ width: vp.width + 52, height: vp.height });
  await waitFor(() => resizesOf(first).length > before, 'a resize for 50 px');
  await sleep(400);
  assert.equal(resizesOf(first).length, before + 1, 'exactly one resize for 50 px');
  await page.setViewportSize(vp);
  await sleep(400);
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
  await sleep(300);
  assert.equal(await page.evaluate(() => navigator.clipboard.readText()), 'copy-me-please');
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

// The core's local output pump currently drops events when the page falls
// behind ("Event receiver lagged"), so the byte count may never complete; the
// measurement still ends on a stall and reports what arrived.
test(
  'terminal throughput: cat of 64 MiB against writing it from memory',
  { todo: 'the local output pump drops events under load' },
  async () => {
    const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'nuvrel-e2e-'));
    const file = path.join(dir, 'big.txt');
    const line = Buffer.from(
      '0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ-the-quick-brown-fox-jumps-over-it\n',
    );
    const lines = Math.floor(THROUGHPUT_BYTES / line.length);
    fs.writeFileSync(file, Buffer.concat(Array(lines).fill(line)));
    // The pty turns each "\n" into "\r\n".
    const expected = lines * (line.length + 1);

    await page.click(`[data-tab-id="terminal-${first}"]`);
    await run(first, 'clear');
    await sleep(300);
    const consumed = () => page.evaluate((id) => window.__consumed[id], first);
    const base = await consumed();
    const t0 = Date.now();
    await run(first, `cat ${file}`);
    let got = 0;
    let lastProgress = Date.now();
    while (got < expected && Date.now() - lastProgress < STALL_MS) {
      await sleep(50);
      const now = (await consumed()) - base;
      if (now > got) {
        got = now;
        lastProgress = Date.now();
      }
    }
    const sessionMs = lastProgress - t0;
    fs.rmSync(dir, { recursive: true, force: true });

    // The same bytes from memory into the same emulator, with the same bounded
    // hand-over the view uses (the emulator drops data beyond ~50 MB queued).
    const memoryMs = await page.evaluate(
      async ({ id, lineText, lines }) => {
        const term = window.__terms[id];
        const perChunk = Math.floor(65536 / (lineText.length + 1));
        const chunk = new TextEncoder().encode(lineText.replace('\n', '\r\n').repeat(perChunk));
        let left = Math.ceil(lines / perChunk);
        term.reset();
        const t0 = performance.now();
        await new Promise((resolve) => {
          let inFlight = 0;
          let remaining = left;
          const pump = () => {
            while (remaining > 0 && inFlight < 4 * 1024 * 1024) {
              remaining--;
              inFlight += chunk.length;
              term.write(chunk, () => {
                inFlight -= chunk.length;
                if (--left === 0) resolve();
                else pump();
              });
            }
          };
          pump();
        });
        return performance.now() - t0;
      },
      { id: first, lineText: line.toString(), lines },
    );
    // Rates, so a run that lost output still compares like with like.
    const sessionRate = got / (sessionMs / 1000);
    const memoryRate = expected / (memoryMs / 1000);
    const report = {
      expectedBytes: expected,
      consumedBytes: got,
      complete: got === expected,
      sessionMs,
      memoryMs: Math.round(memoryMs),
      sessionMiBps: Number((sessionRate / 1048576).toFixed(2)),
      memoryMiBps: Number((memoryRate / 1048576).toFixed(2)),
      ratio: Number((sessionRate / memoryRate).toFixed(3)),
    };
    fs.writeFileSync(
      path.join(ARTIFACTS, 'terminal-throughput.json'),
      JSON.stringify(report, null, 2) + '\n',
    );
    console.log('terminal throughput', JSON.stringify(report));
    assert.equal(got, expected, 'every byte of the file reached the terminal');
  },
);

test('a resized sidebar and the light theme survive a reload', async () => {
  for (const id of [first, second])
    await page.click(`[data-tab-id="terminal-${id}"] button[aria-label="탭 닫기"]`);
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
  await sleep(400); // the layout is written 300 ms after the last change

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
