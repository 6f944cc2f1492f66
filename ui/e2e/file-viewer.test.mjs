// File tabs against the real program and the test sshd: a Markdown file edited in the split
// view and saved with Ctrl+S (the remote bytes are exactly the text), an image and a PDF shown
// from object URLs without any content-security-policy violation, a file above the core's
// read limit offering its download, and a CRLF file whose untouched bytes a save keeps. The files live in a private folder under /tmp on the
// server, so the test user's shared home is left alone.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, test } from 'node:test';
import { openWorkbench, waitFor } from './workbench-page.mjs';
import { connectWithPassword, needsSshd, ssh } from './ssh-page.mjs';

const READ_LIMIT = 10_485_760;
// Windows line breaks, a byte-order mark and one byte that is not UTF-8.
const CRLF_TEXT = Buffer.concat([
  Buffer.from([0xef, 0xbb, 0xbf]),
  Buffer.from('line1\r\nline2 '),
  Buffer.from([0xff]),
  Buffer.from('\r\nline3\r\n'),
]);
// Files that are not UTF-8: Latin-1 ("café", "naïve") and EUC-KR ("한글 파일").
const LATIN1_TEXT = Buffer.from('caf\xe9\r\nna\xefve\r\n', 'latin1');
const EUCKR_TEXT = Buffer.concat([
  Buffer.from([0xc7, 0xd1, 0xb1, 0xdb, 0x20, 0xc6, 0xc4, 0xc0, 0xcf]),
  Buffer.from('\nsecond\n'),
]);
const PNG = fs.readFileSync(path.resolve(import.meta.dirname, '../src/assets/app-icon-32.png'));

/** A one-page PDF with its cross-reference table, small enough to write by hand. */
function onePagePdf() {
  const objects = [
    '<< /Type /Catalog /Pages 2 0 R >>',
    '<< /Type /Pages /Kids [3 0 R] /Count 1 >>',
    '<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 100] >>',
  ];
  let out = '%PDF-1.4\n';
  const offsets = objects.map((body, i) => {
    const at = out.length;
    out += `${i + 1} 0 obj\n${body}\nendobj\n`;
    return at;
  });
  const xref = out.length;
  out += `xref\n0 ${objects.length + 1}\n0000000000 65535 f \n`;
  for (const at of offsets) out += `${String(at).padStart(10, '0')} 00000 n \n`;
  out += `trailer\n<< /Size ${objects.length + 1} /Root 1 0 R >>\nstartxref\n${xref}\n%%EOF\n`;
  return Buffer.from(out, 'latin1');
}

let w;
let page;
let sessionId;
let dir;

const tabId = (name) => `file-${sessionId}-${dir}/${name}`;
const tabContent = (name) => `[data-tab-content="${tabId(name)}"]`;
const violations = () => page.evaluate(() => window.__cspViolations ?? []);

async function openFromExplorer(name) {
  await page.dblclick(`[data-panel="explorer"] [data-file-entry="${dir}/${name}"]`);
  await page.waitForSelector(`[data-tab-id="${tabId(name)}"]`);
  await page.waitForSelector(`${tabContent(name)}:visible`);
}

before(async () => {
  if (needsSshd) return;
  dir = fs.mkdtempSync('/tmp/nuvrel-viewer-');
  const files = {
    'notes.md': '# Notes\n\nfirst line\n',
    'pic.png': PNG,
    'doc.pdf': onePagePdf(),
    'big.log': Buffer.alloc(READ_LIMIT + 1, 0x61),
    'crlf.txt': CRLF_TEXT,
    'latin1.txt': LATIN1_TEXT,
    'euckr.txt': EUCKR_TEXT,
  };
  for (const [name, bytes] of Object.entries(files)) fs.writeFileSync(path.join(dir, name), bytes);
  const uid = Number(execFileSync('id', ['-u', ssh.user], { encoding: 'utf8' }));
  const gid = Number(execFileSync('id', ['-g', ssh.user], { encoding: 'utf8' }));
  for (const name of ['', ...Object.keys(files)]) fs.chownSync(path.join(dir, name), uid, gid);
  w = await openWorkbench({
    // The type of each object URL's blob, by address.
    beforeLoad: (p) =>
      p.addInitScript(() => {
        window.__blobTypes = {};
        const make = URL.createObjectURL;
        URL.createObjectURL = (blob) => {
          const url = make(blob);
          window.__blobTypes[url] = blob.type;
          return url;
        };
      }),
  });
  ({ page } = w);
});

after(async () => {
  await w?.close();
  if (dir) fs.rmSync(dir, { recursive: true, force: true });
});

test(
  'file tabs opened from the explorer: edit and save, image, PDF and a file too large',
  { skip: needsSshd },
  async () => {
    sessionId = await connectWithPassword(page);
    await waitFor(async () => (await w.bufferLines(sessionId)).some((l) => l.trim()), 'a prompt');
    // The shell reports its directory as common prompt setups do (OSC 7); the explorer follows.
    // The shell's own line proves it ran the command, so a slow start cannot leave it unread.
    await w.runUntil(
      sessionId,
      `PROMPT_COMMAND='printf "\\033]7;file://%s%s\\007" "$HOSTNAME" "$PWD"'; cd '${dir}' && echo "IN=$PWD"`,
      `IN=${dir}`,
    );
    await page.click('nav button[aria-label="파일 탐색기"]');
    await page
      .waitForSelector(`[data-panel="explorer"] [data-file-entry="${dir}/notes.md"]`, {
        timeout: 15_000,
      })
      .catch(async (e) => {
        const shown = await page.$eval('[data-panel="explorer"]', (e) => e.innerText);
        throw new Error(`${e.message}; the explorer shows ${JSON.stringify(shown)}`, { cause: e });
      });

    // Markdown: split view, the preview follows the text at once, Ctrl+S writes exactly it.
    await openFromExplorer('notes.md');
    const md = tabContent('notes.md');
    await page.waitForSelector(`${md} [data-view-mode="split"] [data-markdown-preview] h1`);
    assert.equal(await page.textContent(`${md} [data-markdown-preview] h1`), 'Notes');
    const text = '# Saved\n\nnew **text** é <b>x</b>\n';
    await page.fill(`${md} textarea`, text);
    assert.equal(await page.textContent(`${md} [data-markdown-preview] strong`), 'text');
    assert.equal(await page.$(`${md} [data-markdown-preview] b`), null);
    const tab = `[data-tab-id="${tabId('notes.md')}"]`;
    // The tab hears of the change after the editor has drawn it (an effect).
    await waitFor(async () => (await page.textContent(tab)).includes('●'), 'the tab marked');
    await page.keyboard.press('Control+s');
    await waitFor(
      () => fs.readFileSync(path.join(dir, 'notes.md')).equals(Buffer.from(text)),
      'the saved bytes on the server',
    );
    await waitFor(async () => !(await page.textContent(tab)).includes('●'), 'the tab clean');

    // Image: shown from an object URL the policy admits, decoded by the browser.
    await openFromExplorer('pic.png');
    const img = `${tabContent('pic.png')} img[alt="pic.png"]`;
    await page.waitForSelector(img);
    await waitFor(
      () => page.$eval(img, (e) => e.src.startsWith('blob:') && e.naturalWidth === 32),
      'the decoded image',
    );

    // PDF: a frame on an application/pdf object URL.
    await openFromExplorer('doc.pdf');
    const frame = `${tabContent('doc.pdf')} iframe[title="PDF Viewer"]`;
    await page.waitForSelector(frame);
    const src = await waitFor(() => page.$eval(frame, (e) => e.src), 'the frame address');
    assert.match(src, /^blob:.*#toolbar=1&navpanes=0$/);
    const type = await page.evaluate((url) => window.__blobTypes[url], src.split('#')[0]);
    assert.equal(type, 'application/pdf');

    // One byte over the core's limit: its text and the download button.
    await openFromExplorer('big.log');
    const big = tabContent('big.log');
    await page.waitForSelector(`${big} [data-file-screen] button:has-text("다운로드")`, {
      timeout: 15_000,
    });
    assert.match(await page.textContent(`${big} [data-file-screen]`), /너무 큽니다/);

    // The Markdown tab kept its state while hidden.
    await page.click(tab);
    assert.equal(await page.inputValue(`${md} textarea`), text);
    assert.deepEqual(await violations(), []);
  },
);

test(
  'a CRLF file: just opened it is not modified, and a save changes only the line typed',
  { skip: needsSshd },
  async () => {
    const file = path.join(dir, 'crlf.txt');
    await openFromExplorer('crlf.txt');
    const area = `${tabContent('crlf.txt')} textarea`;
    await waitFor(async () => (await page.inputValue(area)).startsWith('line1\n'), 'the text');
    const tab = `[data-tab-id="${tabId('crlf.txt')}"]`;
    assert.doesNotMatch(await page.textContent(tab), /●/, 'a file just opened is not modified');

    await page.focus(area);
    await page.keyboard.press('Control+Home');
    await page.keyboard.press('End');
    await page.keyboard.press('Enter');
    await page.keyboard.type('typed');
    const marked = (yes) => async () => (await page.textContent(tab)).includes('●') === yes;
    await waitFor(marked(true), 'the tab marked');
    await page.keyboard.press('Control+s');
    const expected = Buffer.concat([
      CRLF_TEXT.subarray(0, 3 + 'line1\r\n'.length),
      Buffer.from('typed\r\n'),
      CRLF_TEXT.subarray(3 + 'line1\r\n'.length),
    ]);
    await waitFor(() => fs.readFileSync(file).equals(expected), 'the saved bytes on the server');
    await waitFor(marked(false), 'the tab clean');

    // Taking the line out again is the saved text minus it: the mark comes and goes by text.
    for (let i = 0; i < 'typed'.length + 1; i++) await page.keyboard.press('Backspace');
    await waitFor(marked(true), 'the tab marked again');
    await page.keyboard.type('\ntyped');
    await waitFor(marked(false), 'the tab clean again');
  },
);

test(
  'files that are not UTF-8: said so, a letter typed changes no other byte, a replacement is asked',
  { skip: needsSshd },
  async () => {
    for (const [name, original, line] of [
      ['latin1.txt', LATIN1_TEXT, 'caf'],
      ['euckr.txt', EUCKR_TEXT, ''],
    ]) {
      const file = path.join(dir, name);
      await openFromExplorer(name);
      const content = tabContent(name);
      const area = `${content} textarea`;
      await waitFor(async () => (await page.inputValue(area)).length > 0, 'the text');
      assert.match(
        await page.textContent(`${content} [data-encoding-notice]`),
        /UTF-8이 아닌 파일입니다/,
      );
      assert.ok((await page.inputValue(area)).startsWith(line));
      // "Z" at the start of the first line.
      await page.focus(area);
      await page.keyboard.press('Control+Home');
      await page.keyboard.type('Z');
      await page.keyboard.press('Control+s');
      const expected = Buffer.concat([Buffer.from('Z'), original]);
      await waitFor(() => fs.readFileSync(file).equals(expected), `the saved bytes of ${name}`);
    }

    // The Latin-1 file's lines swapped: a U+FFFD no longer stands at its bytes, so it asks.
    const file = path.join(dir, 'latin1.txt');
    const before = fs.readFileSync(file);
    const area = `${tabContent('latin1.txt')} textarea`;
    await page.click(`[data-tab-id="${tabId('latin1.txt')}"]`);
    await page.fill(area, 'na\ufffdve\nZcaf\ufffd\n');
    await page.keyboard.press('Control+s');
    const question = page.locator('[role="dialog"]:has-text("UTF-8이 아닌 바이트")');
    await question.waitFor();
    // One line keeps its bytes; the other's byte becomes U+FFFD.
    assert.match(await question.textContent(), /UTF-8이 아닌 바이트 1곳이/);
    await question.locator('button:text-is("취소")').click();
    await question.waitFor({ state: 'detached' });
    assert.deepEqual(fs.readFileSync(file), before);
    await page.keyboard.press('Control+s');
    await question.locator('button:text-is("바꾸어 저장")').click();
    const either = [
      Buffer.concat([Buffer.from('na\ufffdve\r\n'), Buffer.from('Zcaf\xe9\r\n', 'latin1')]),
      Buffer.concat([Buffer.from('na\xefve\r\n', 'latin1'), Buffer.from('Zcaf\ufffd\r\n')]),
    ];
    await waitFor(
      () => either.some((b) => fs.readFileSync(file).equals(b)),
      'the bytes written with the replacement',
    );
  },
);
