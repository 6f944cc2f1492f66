// The file explorer, transfers and the screenshot menu against the real program and the test
// sshd: the explorer follows `cd` in the remote shell, uploads land with the same bytes,
// downloads land in the downloads folder, a name that looks like a command substitution runs
// nothing, and a screen capture ends as a path at the prompt. All remote files live in a
// private folder under /tmp on the server, so the test user's shared home is left alone.
import assert from 'node:assert/strict';
import crypto from 'node:crypto';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { after, before, test } from 'node:test';
import { callFromPage } from './harness.mjs';
import { openWorkbench, waitFor } from './workbench-page.mjs';
import { ARTIFACTS, connectWithPassword, needsSshd } from './ssh-page.mjs';

const PWNED = '/tmp/pwned';
const ABANDONED = '.report.pdf.0f8d2c1e-6b3a-4c5d-9e7f-1a2b3c4d5e6f.part';
const LOOKALIKE = '.report.pdf.part';
// A directory "$(touch ", in it "tmp", in that a file "pwned)": its full path ends in the
// text of a command substitution.
const EVIL_DIR = '$(touch ';
const EVIL_TAIL = '$(touch /tmp/pwned)';
// Ctrl-U first: clears whatever an earlier upload typed at the prompt.
const CLEAR = '\u0015';

let w;
let page;
let home;
let downloads;
let sessionId;
let remoteDir;
/** Where the screen capture landed: the session's upload folder, or a private one. */
let captureFolder;

const files = ['one.bin', 'two.bin', 'three.bin'].map((name, i) => ({
  name,
  mimeType: 'application/octet-stream',
  buffer: crypto.randomBytes(150_000 + i * 70_000),
}));
const sha256 = (buf) => crypto.createHash('sha256').update(buf).digest('hex');

const explorerRows = () =>
  page.evaluate(() =>
    [...document.querySelectorAll('[data-panel="explorer"] [data-file-entry]')].map((e) =>
      e.getAttribute('data-file-entry'),
    ),
  );
const row = (full) => page.locator(`[data-file-entry="${full.replaceAll('"', '\\"')}"]`);
const cwdShown = () => page.textContent('[data-explorer-cwd]');
/**
 * Records every state a transfer card shows, as it shows it: a finished card goes away a few
 * seconds later, so a test that looked only at the cards still there could miss it.
 */
const recordCards = () =>
  page.evaluate(() => {
    const seen = (window.__transferCards = []);
    const keys = new Set();
    const look = () => {
      for (const e of document.querySelectorAll('[data-transfer]')) {
        const card = {
          status: e.getAttribute('data-transfer-status'),
          name: e.querySelector('[data-transfer-name]')?.textContent,
          detail: e.querySelector('[data-transfer-detail]')?.textContent ?? null,
        };
        const key = JSON.stringify(card);
        if (keys.has(key)) continue;
        keys.add(key);
        seen.push(card);
      }
    };
    new MutationObserver(look).observe(document.body, {
      subtree: true,
      childList: true,
      attributes: true,
      characterData: true,
    });
    look();
  });
/** The cards recorded since recordCards, in the order they showed. */
const cards = () => page.evaluate(() => window.__transferCards);
const completedCard = (detail) =>
  waitFor(
    async () => (await cards()).find((c) => c.status === 'completed' && c.detail === detail),
    `a completed card for ${detail}`,
    20_000,
  );
/** The file once it has its full size (the core writes it in pieces). */
const landed = (file, size) =>
  waitFor(() => fs.existsSync(file) && fs.statSync(file).size === size, `${file} complete`);

before(async () => {
  if (needsSshd) return;
  home = fs.mkdtempSync(path.join(os.tmpdir(), 'nuvrel-e2e-explorer-'));
  downloads = path.join(home, 'dl');
  fs.mkdirSync(path.join(home, '.config'), { recursive: true });
  fs.mkdirSync(downloads);
  fs.writeFileSync(path.join(home, '.config', 'user-dirs.dirs'), 'XDG_DOWNLOAD_DIR="$HOME/dl"\n');
  // What a download of a killed run leaves, and a file of the user's that only looks like it.
  for (const name of [ABANDONED, LOOKALIKE]) fs.writeFileSync(path.join(downloads, name), 'half');
  w = await openWorkbench({ app: { home } });
  ({ page } = w);
  await recordCards();
});

after(async () => {
  if (sessionId && remoteDir) {
    const capture = captureFolder?.startsWith('/tmp/quorvel.')
      ? `'${captureFolder}'`
      : `/tmp/quorvel/${sessionId}/capture-*.png`;
    await w.runUntil(
      sessionId,
      `${CLEAR}rm -rf -- '${remoteDir}' ${capture} && echo CLEANED`,
      'CLEANED',
    );
  }
  await w?.close();
  if (home) fs.rmSync(home, { recursive: true, force: true });
});

test('a partial download that a killed run left is gone at start', { skip: needsSshd }, () => {
  assert.equal(fs.existsSync(path.join(downloads, ABANDONED)), false);
  assert.equal(fs.readFileSync(path.join(downloads, LOOKALIKE), 'utf8'), 'half');
});

test(
  'the explorer follows cd in the remote shell and uploads three files intact',
  { skip: needsSshd },
  async () => {
    assert.equal(fs.existsSync(PWNED), false, `${PWNED} exists before the test; remove it first`);
    sessionId = await connectWithPassword(page);
    await waitFor(async () => (await w.bufferLines(sessionId)).some((l) => l.trim()), 'a prompt');

    // The shell reports its directory the way common prompt setups do (OSC 7).
    await w.enter(
      sessionId,
      `PROMPT_COMMAND='printf "\\033]7;file://%s%s\\007" "$HOSTNAME" "$PWD"'; ` +
        `d=$(mktemp -d /tmp/nuvrel-explorer.XXXXXX) && mkdir -p "$d/\\${EVIL_DIR}/tmp" && ` +
        `printf evil > "$d/\\${EVIL_TAIL}" && echo "DIR=$d"`,
    );
    const marker = await waitFor(
      async () =>
        (await w.bufferLines(sessionId)).find((l) => /^DIR=\/tmp\/nuvrel-explorer\./.test(l)),
      'the private folder',
    ).catch(async (e) => {
      const shown = (await w.bufferLines(sessionId)).filter((l) => l.trim()).slice(-8);
      throw new Error(`${e.message}; the screen ends with ${JSON.stringify(shown)}`);
    });
    remoteDir = marker.slice(4).trim();

    await page.click('nav button[aria-label="파일 탐색기"]');
    await page.waitForSelector('[data-panel="explorer"] [data-explorer-cwd]');
    await w.enter(sessionId, `cd "$d"`);
    await waitFor(
      async () => (await cwdShown()) === remoteDir,
      'the explorer at the folder',
      15_000,
    );
    await waitFor(async () => (await explorerRows()).length > 0, 'the folder listed');
    assert.deepEqual(await explorerRows(), [`${remoteDir}/${EVIL_DIR}`]);

    const typedBefore = w.writesOf(sessionId).length;
    await page.setInputFiles('[data-explorer-upload-input]', files);
    await waitFor(
      async () =>
        (await page.$$eval('[data-upload-row="done"]', (rows) => rows.length)) === files.length,
      'three accepted uploads',
      20_000,
    );
    for (const f of files) await completedCard(`${remoteDir}/${f.name}`);
    // Each finished upload is typed at the prompt of the active terminal, with one blank.
    await waitFor(
      () =>
        files.every((f) => w.typedInto(sessionId, typedBefore).includes(`${remoteDir}/${f.name} `)),
      'the uploaded paths at the prompt',
    );
    const listedAfter = [`${remoteDir}/${EVIL_DIR}`, ...files.map((f) => `${remoteDir}/${f.name}`)];
    await waitFor(
      async () => (await explorerRows()).toSorted().join() === listedAfter.toSorted().join(),
      'the folder listed again with the uploads',
    );

    await w.runUntil(
      sessionId,
      `${CLEAR}sha256sum one.bin two.bin three.bin | sed 's/^/SUM /'`,
      `SUM ${sha256(files[2].buffer)}  three.bin`,
    );
    const sums = (await w.bufferLines(sessionId)).filter((l) => l.startsWith('SUM '));
    assert.deepEqual(
      sums.slice(-3),
      files.map((f) => `SUM ${sha256(f.buffer)}  ${f.name}`),
    );
  },
);

test(
  'a 200 MB file uploads with its progress and exact bytes, the program holding a few MiB of it',
  { skip: needsSshd },
  async () => {
    // Written a MiB at a time, so the test does not hold it either.
    const big = path.join(home, 'big.bin');
    const hash = crypto.createHash('sha256');
    const out = fs.openSync(big, 'w');
    const block = Buffer.alloc(1024 * 1024);
    for (let i = 0; i < 200; i++) {
      crypto.randomFillSync(block);
      hash.update(block);
      fs.writeSync(out, block);
    }
    fs.closeSync(out);
    const sum = hash.digest('hex');

    await page.setInputFiles('[data-explorer-upload-input]', big);
    await waitFor(
      async () => (await cards()).some((c) => c.status === 'preparing' && c.name === 'big.bin'),
      'the card of the file being handed over',
    );
    await waitFor(
      async () =>
        (await cards()).find(
          (c) => c.status === 'completed' && c.detail === `${remoteDir}/big.bin`,
        ),
      'the upload completed',
      180_000,
    );
    const shown = (await cards()).filter((c) => c.name?.endsWith('big.bin')).map((c) => c.status);
    assert.deepEqual([...new Set(shown)], ['preparing', 'uploading', 'completed']);
    await w.runUntil(
      sessionId,
      `${CLEAR}sha256sum big.bin | sed 's/^/SUM /'`,
      `SUM ${sum}  big.bin`,
    );
    // The program's peak memory stayed far below the file's size.
    const status = fs.readFileSync(`/proc/${w.app.process.pid}/status`, 'utf8');
    const peak = Number(/VmHWM:\s+(\d+) kB/.exec(status)[1]) * 1024;
    assert.ok(peak < 150 * 1024 * 1024, `the program's peak resident memory was ${peak} bytes`);
    // Its staged copy is gone.
    const staging = path.join(home, '.nuvrel', 'upload-staging');
    const left = fs
      .readdirSync(staging, { recursive: true })
      .filter((f) => !String(f).endsWith('lock') && !/^run-[^/]+$/.test(String(f)));
    assert.deepEqual(left, []);
    fs.rmSync(big);
  },
);

test(
  'a cancelled 100 MB upload: its card goes at the ✕ and stays gone',
  { skip: needsSshd },
  async () => {
    const big = path.join(home, 'cancelled.bin');
    const out = fs.openSync(big, 'w');
    const block = Buffer.alloc(1024 * 1024);
    for (let i = 0; i < 100; i++) fs.writeSync(out, crypto.randomFillSync(block));
    fs.closeSync(out);
    const card = '[data-transfer]:has([data-transfer-name]:text-matches("cancelled\\.bin$"))';
    await page.setInputFiles('[data-explorer-upload-input]', big);
    const id = await page.getAttribute(card, 'data-transfer', { timeout: 20_000 });
    await page.click(`${card} button[aria-label="전송 취소"]`);
    await page.waitForSelector(card, { state: 'detached' });
    // From here on any showing of the card counts: pieces in flight still report.
    await page.evaluate(() => {
      window.__cardBack = false;
      const look = () => {
        for (const e of document.querySelectorAll('[data-transfer-name]'))
          if (e.textContent.endsWith('cancelled.bin')) window.__cardBack = true;
      };
      new MutationObserver(look).observe(document.body, { subtree: true, childList: true });
    });
    // The program's staged copy (a folder named by the id) goes once the pieces in flight have
    // all settled.
    const staging = path.join(home, '.nuvrel', 'upload-staging');
    await waitFor(
      () => !fs.readdirSync(staging, { recursive: true }).some((f) => String(f).includes(id)),
      'the staged copy dropped',
      60_000,
    );
    assert.equal(await page.evaluate(() => window.__cardBack), false, 'the card came back');
    assert.equal(await page.$(card), null);
    fs.rmSync(big);
  },
);

test(
  'a file of several MiB dropped on the terminal is uploaded in pieces and its path typed',
  { skip: needsSshd },
  async () => {
    const typedBefore = w.writesOf(sessionId).length;
    // Made in the page: a drop carries the file itself.
    const sum = await page.evaluate(async (id) => {
      const bytes = new Uint8Array(3 * 1024 * 1024 + 17);
      for (let i = 0; i < bytes.length; i += 65536)
        crypto.getRandomValues(bytes.subarray(i, i + 65536));
      const transfer = new DataTransfer();
      transfer.items.add(new File([bytes], 'dropped.bin'));
      const target = document.querySelector(`[data-session-container="${id}"] .xterm`);
      target.dispatchEvent(
        new DragEvent('drop', { bubbles: true, cancelable: true, dataTransfer: transfer }),
      );
      const digest = await crypto.subtle.digest('SHA-256', bytes);
      return [...new Uint8Array(digest)].map((b) => b.toString(16).padStart(2, '0')).join('');
    }, sessionId);
    // The session's upload folder, or a private one when that is not safe; the card says which.
    const card = await waitFor(
      async () =>
        (await cards()).find((c) => c.status === 'completed' && c.name === '✓ dropped.bin'),
      'the upload completed',
      60_000,
    );
    const target = card.detail;
    assert.match(target, /^\/tmp\/quorvel[./].*\/dropped\.bin$/);
    assert.ok(
      (await cards()).some((c) => c.status === 'preparing' && c.name === 'dropped.bin'),
      'it was not handed over in pieces',
    );
    await waitFor(
      () => w.typedInto(sessionId, typedBefore).includes(`${target} `),
      'the uploaded path at the prompt',
    );
    await w.runUntil(
      sessionId,
      `${CLEAR}(cd "$(dirname '${target}')" && sha256sum dropped.bin) | sed 's/^/SUM /'`,
      `SUM ${sum}  dropped.bin`,
    );
    const left = target.startsWith('/tmp/quorvel.') ? path.dirname(target) : target;
    await w.runUntil(sessionId, `${CLEAR}rm -rf -- '${left}' && echo GONE`, 'GONE');
  },
);

test(
  'downloads from the explorer and from the dialog land in the downloads folder',
  { skip: needsSshd },
  async () => {
    const two = files[1];
    await row(`${remoteDir}/two.bin`).click();
    await page.click('[data-panel="explorer"] button:has-text("다운로드")');
    await completedCard(path.join(downloads, 'two.bin'));
    await landed(path.join(downloads, 'two.bin'), two.buffer.length);
    assert.ok(fs.readFileSync(path.join(downloads, 'two.bin')).equals(two.buffer));

    // The dialog opens from the keyboard while the terminal tab is active.
    await page.click(`[data-tab-id="terminal-${sessionId}"]`);
    await page.keyboard.press('Control+Shift+D');
    await page.waitForSelector('[data-dialog="download"]');
    await page.keyboard.type(`  ${remoteDir}/three.bin `);
    await page.keyboard.press('Enter');
    await page.waitForSelector('[data-dialog="download"]', { state: 'detached' });
    await landed(path.join(downloads, 'three.bin'), files[2].buffer.length);
    assert.ok(fs.readFileSync(path.join(downloads, 'three.bin')).equals(files[2].buffer));
  },
);

test(
  'a name holding a command substitution is listed, read and downloaded, and runs nothing',
  { skip: needsSshd },
  async () => {
    const dir = `${remoteDir}/${EVIL_DIR}`;
    const file = `${remoteDir}/${EVIL_TAIL}`;
    await row(dir).click();
    await waitFor(async () => (await explorerRows()).includes(`${dir}/tmp`), 'the folder opened');
    await row(`${dir}/tmp`).click();
    await waitFor(async () => (await explorerRows()).includes(file), 'the file listed');
    fs.mkdirSync(ARTIFACTS, { recursive: true });
    await page.screenshot({ path: path.join(ARTIFACTS, 'file-explorer.png') });

    const read = await callFromPage(page, 'read_remote_file', { sessionId, remotePath: file });
    assert.equal(Buffer.from(read.ok.data).toString(), 'evil');

    await row(file).click({ button: 'right' });
    await page.click('[data-file-menu] button:has-text("다운로드")');
    await landed(path.join(downloads, 'pwned)'), 4);
    assert.equal(fs.readFileSync(path.join(downloads, 'pwned)'), 'utf8'), 'evil');
    assert.equal(fs.existsSync(PWNED), false, 'the name ran as a command');
  },
);

test(
  'a full-screen capture is uploaded and its path typed at the prompt',
  { skip: needsSshd },
  async () => {
    await page.click(`[data-tab-id="terminal-${sessionId}"]`);
    await w.enter(sessionId, CLEAR);
    const typedBefore = w.writesOf(sessionId).length;
    const started = Date.now();
    await page.keyboard.press('Control+Shift+S');
    await page.click('[data-screenshot-menu] button:has-text("전체 화면 캡처")');
    await page.waitForSelector('[data-screenshot-menu]', { state: 'detached' });
    // The session's upload folder, or a private one when another user of the host made
    // /tmp/quorvel first.
    const capture = new RegExp(
      `(/tmp/quorvel/${sessionId}|/tmp/quorvel\\.[A-Za-z0-9]{10})/capture-(\\d+)\\.png $`,
    );
    const typed = await waitFor(
      () => capture.exec(w.typedInto(sessionId, typedBefore)),
      'the capture path at the prompt',
      20_000,
    );
    captureFolder = typed[1];
    const ms = Number(typed[2]);
    assert.ok(ms >= started && ms <= Date.now(), `capture time ${ms}`);
    assert.ok((await cards()).some((c) => c.detail === typed[0].trimEnd()));
    // The typed path works as the argument of a command: its first bytes are a PNG signature.
    await w.runUntil(sessionId, '\u0001od -An -tx1 -N8 ', ' 89 50 4e 47 0d 0a 1a 0a');
  },
);

test(
  'a folder of 5,000 files opens with only the rows in view drawn, and scrolls to its end',
  { skip: needsSshd },
  async () => {
    const big = `${remoteDir}/big`;
    const name = (i) => `${big}/f${String(i).padStart(5, '0')}`;
    await page.click(`[data-tab-id="terminal-${sessionId}"]`);
    await w.runUntil(
      sessionId,
      `${CLEAR}mkdir big && (cd big && seq -f 'f%05g' 0 4999 | xargs touch) && echo MADE$((2+3))`,
      'MADE5',
    );
    await page.click('[data-panel="explorer"] button[title="새로고침"]');
    await row(big).click();
    await row(name(0)).waitFor();
    const drawn = (await explorerRows()).filter((p) => p.startsWith(`${big}/`));
    assert.ok(drawn.length > 10 && drawn.length < 200, `${drawn.length} rows drawn`);
    await page.$eval('[data-panel="explorer"] .overflow-y-auto', (box) => {
      box.scrollTop = box.scrollHeight;
    });
    await row(name(4999)).waitFor();
    assert.ok(!(await explorerRows()).includes(name(0)), 'the first rows are dropped');
  },
);
