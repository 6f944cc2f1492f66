// Floods of terminal output against the real program: an interrupt gets through at once, ten
// sessions flooding together all arrive, a page that stops reading holds the shell back
// without the program growing, then gets every byte, and a page that reads nothing costs
// nothing while a session it does not show floods.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { after, before, test } from 'node:test';
import { openRawPage } from './raw-page.mjs';
import { sleep, waitFor, openWorkbench } from './workbench-page.mjs';

const MIB = 1024 * 1024;
const LINE = Buffer.from(
  '0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ-the-quick-brown-fox-jumps-over-it\n',
);
const PROMPT = 'flood$';
// The command's echo and the prompt after the output; the files' bytes are counted exactly.
const AROUND_OUTPUT = 512;
const STALL_MS = 15_000;

let w;
let page;
let dir;

before(async () => {
  dir = fs.mkdtempSync(path.join(os.tmpdir(), 'nuvrel-flood-'));
  w = await openWorkbench();
  ({ page } = w);
});

after(async () => {
  await w?.close();
  if (dir) fs.rmSync(dir, { recursive: true, force: true });
});

/** A file of whole lines ending in a line of its own; `shown` is what the emulator takes. */
function textFile(name, bytes) {
  const lines = Math.floor(bytes / LINE.length);
  const last = `end-of-${name}`;
  const file = path.join(dir, name);
  fs.writeFileSync(file, Buffer.concat([...Array(lines).fill(LINE), Buffer.from(`${last}\n`)]));
  // The pty turns each "\n" into "\r\n".
  return { file, last, shown: lines * (LINE.length + 1) + last.length + 2 };
}

/** The program's resident memory in bytes. */
function residentBytes() {
  const status = fs.readFileSync(`/proc/${w.app.process.pid}/status`, 'utf8');
  return Number(/^VmRSS:\s+(\d+) kB/m.exec(status)[1]) * 1024;
}

/** Whether a process runs exactly this command line (the program's shells' children). */
function running(...argv) {
  const wanted = `${argv.join('\0')}\0`;
  return fs.readdirSync('/proc').some((entry) => {
    if (!/^\d+$/.test(entry)) return false;
    try {
      return fs.readFileSync(`/proc/${entry}/cmdline`, 'utf8') === wanted;
    } catch {
      return false; // gone meanwhile
    }
  });
}

const consumed = (id) => page.evaluate((id) => window.__consumed[id], id);

/** The lines on the emulator's screen (not its scrollback). */
const screenLines = (id) =>
  page.evaluate((id) => {
    const t = window.__terms[id];
    const b = t.buffer.active;
    const out = [];
    for (let i = b.baseY; i < b.baseY + t.rows; i++)
      out.push(b.getLine(i)?.translateToString(true) ?? '');
    return out;
  }, id);

const lastLine = async (id) =>
  // A written space stays in the line's text; the prompt ends in one.
  (await screenLines(id))
    .filter((l) => l.trim().length > 0)
    .at(-1)
    ?.trimEnd() ?? '';

/** A fresh terminal whose prompt is PROMPT. */
async function floodTerminal() {
  const id = await w.openLocalTerminal();
  await w.enter(id, `PS1='${PROMPT} '`);
  await waitFor(async () => (await lastLine(id)) === PROMPT, 'the test prompt');
  return id;
}

/** Waits until each session has taken at least `target` bytes past its base, or stalls. */
async function untilTaken(bases, target) {
  const got = new Map([...bases.keys()].map((id) => [id, 0]));
  let lastProgress = Date.now();
  while ([...got.values()].some((n) => n < target) && Date.now() - lastProgress < STALL_MS) {
    await sleep(200);
    for (const [id, base] of bases) {
      const now = (await consumed(id)) - base;
      if (now > got.get(id)) {
        got.set(id, now);
        lastProgress = Date.now();
      }
    }
  }
  return got;
}

/** Every byte of the file reached the emulator, then the prompt, and the session still echoes. */
async function assertAllArrived(id, base, { shown, last }) {
  await waitFor(async () => (await lastLine(id)) === PROMPT, `the prompt after ${last}`);
  const lines = await screenLines(id);
  assert.ok(lines.includes(last), `${last} is on the screen`);
  const got = (await consumed(id)) - base;
  assert.ok(
    got >= shown && got <= shown + AROUND_OUTPUT,
    `${got} bytes reached the emulator for a file shown as ${shown}`,
  );
}

async function assertStillConnected(id) {
  await w.enter(id, 'echo still-$((6*7))');
  await waitFor(
    async () => (await screenLines(id)).includes('still-42'),
    'an echo after the flood',
  );
  assert.equal(await page.textContent('[data-status-bar] span'), '연결됨');
}

test('Ctrl+C during seq 1 100000000 brings the prompt back within 2 s', async (t) => {
  const id = await floodTerminal();
  const base = await consumed(id);
  await w.enter(id, 'seq 1 100000000');
  await waitFor(async () => (await consumed(id)) - base > 8 * MIB, 'the flood', 60_000);
  const t0 = Date.now();
  await page.evaluate((id) => window.__terms[id].input('\x03', true), id);
  await waitFor(async () => (await lastLine(id)) === PROMPT, 'the prompt after Ctrl+C', 30_000);
  const ms = Date.now() - t0;
  t.diagnostic(`the prompt came back ${ms} ms after Ctrl+C`);
  assert.ok(ms < 2000, `the prompt came back after ${ms} ms`);
  await assertStillConnected(id);
});

test('10 sessions printing 20 MiB each at once all arrive, and the page stays connected', async (t) => {
  const big = textFile('twenty.txt', 20 * MIB);
  const ids = [];
  for (let i = 0; i < 10; i++) ids.push(await floodTerminal());
  const bases = new Map();
  for (const id of ids) bases.set(id, await consumed(id));
  // All ten commands in one go, so the floods overlap.
  await page.evaluate(
    ({ ids, command }) => {
      for (const id of ids) window.__terms[id].input(`${command}\r`, true);
    },
    { ids, command: `cat ${big.file}` },
  );
  const t0 = Date.now();
  const got = await untilTaken(bases, big.shown);
  t.diagnostic(`200 MiB in ten sessions took ${Date.now() - t0} ms`);
  for (const id of ids) {
    assert.ok(got.get(id) >= big.shown, `session ${id} took ${got.get(id)} of ${big.shown}`);
    await assertAllArrived(id, bases.get(id), big);
  }
  await assertStillConnected(ids[0]);
});

test('a page that stops reading for 15 s stalls the shell without the program growing, then gets every byte', async (t) => {
  const big = textFile('paused.txt', 48 * MIB);
  const id = await floodTerminal();
  const base = await consumed(id);
  await w.enter(id, `cat ${big.file}`);
  await waitFor(async () => (await consumed(id)) - base > 2 * MIB, 'the flood', 60_000);

  const before = residentBytes();
  let peak = before;
  const sampler = setInterval(() => {
    peak = Math.max(peak, residentBytes());
  }, 100);
  // The page's main thread is busy for 15 s: no emulator takes anything meanwhile.
  await page.evaluate((ms) => {
    const end = performance.now() + ms;
    while (performance.now() < end);
  }, 15_000);
  clearInterval(sampler);
  t.diagnostic(
    `the program grew by ${((peak - before) / MIB).toFixed(1)} MiB while the page slept`,
  );
  // Unheld, cat would have written the whole file in well under a second.
  assert.ok(running('cat', big.file), 'cat is still held by the full pty');
  assert.ok(
    peak - before < 16 * MIB,
    `the program grew by ${((peak - before) / MIB).toFixed(1)} MiB while the page slept`,
  );

  const got = await untilTaken(new Map([[id, base]]), big.shown);
  assert.ok(got.get(id) >= big.shown, `took ${got.get(id)} of ${big.shown}`);
  await assertAllArrived(id, base, big);
  await assertStillConnected(id);
});

test('a page that reads nothing while a session it does not show floods: the program stays bounded, Ctrl+C works, the page is not cut off', async (t) => {
  // A second page, frozen: its socket is not read at all.
  const frozen = await openRawPage(w.app);
  frozen.pause();
  const id = await floodTerminal();
  const base = await consumed(id);
  const before = residentBytes();
  let peak = before;
  const sampler = setInterval(() => {
    peak = Math.max(peak, residentBytes());
  }, 100);
  await w.enter(id, 'seq 1 100000000');
  await waitFor(async () => (await consumed(id)) - base > 48 * MIB, 'the flood', 180_000);
  const t0 = Date.now();
  await page.evaluate((id) => window.__terms[id].input('\x03', true), id);
  await waitFor(async () => (await lastLine(id)) === PROMPT, 'the prompt after Ctrl+C', 30_000);
  const ms = Date.now() - t0;
  clearInterval(sampler);
  const growth = (peak - before) / MIB;
  t.diagnostic(
    `the program grew by ${growth.toFixed(1)} MiB; the prompt came back ${ms} ms after Ctrl+C`,
  );
  assert.ok(
    growth < 32,
    `the program grew by ${growth.toFixed(1)} MiB while the frozen page read nothing`,
  );
  assert.ok(ms < 2000, `the prompt came back after ${ms} ms`);

  frozen.resume();
  const reply = await frozen.call('list_sessions');
  assert.ok(
    Array.isArray(reply.ok),
    `the frozen page still gets replies: ${JSON.stringify(reply)}`,
  );
  assert.equal(frozen.stats.closed, false);
  assert.equal(
    frozen.stats.binaryBytes,
    0,
    'no output of a session it does not show was queued for it',
  );
  frozen.close();
  await assertStillConnected(id);
});
