// The update check of a program built with a loopback endpoint and a key pair of this run
// (scripts/update-e2e builds it): the release manifest served here offers the next patch
// version about 5 s after start, a download whose bytes do not match their signature installs
// nothing and shows the error, and a matching one replaces the program file. The program runs
// from a copy in a temporary folder, so the file replaced is that copy.
//
// Needs NUVREL_UPDATE_BIN (the program), NUVREL_UPDATE_PORT (the port of its endpoint) and
// NUVREL_UPDATE_KEYS (the key pair's folder, see minisign.mjs); skips without them.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import crypto from 'node:crypto';
import fs from 'node:fs';
import http from 'node:http';
import os from 'node:os';
import path from 'node:path';
import { after, before, test } from 'node:test';
import { nextPatch } from '../e2e/project-version.mjs';
import { openWorkbench, waitFor } from '../e2e/workbench-page.mjs';
import { loadKey, sign } from './minisign.mjs';

const { NUVREL_UPDATE_BIN: bin, NUVREL_UPDATE_PORT: port, NUVREL_UPDATE_KEYS: keys } = process.env;
const skip =
  !(bin && port && keys) &&
  'needs NUVREL_UPDATE_BIN, NUVREL_UPDATE_PORT and NUVREL_UPDATE_KEYS: run scripts/update-e2e';

const VERSION = nextPatch();
// This platform's program file of the release, as its signature names it.
const FILE = `nuvrel_${VERSION}_${os.arch() === 'arm64' ? 'arm64' : 'amd64'}`;
const NOTES = '고친 점:\n- 첫 줄\n- 둘째 줄';
const RELEASE = Buffer.from(`#!/bin/sh\necho "nuvrel ${VERSION}"\n`);
// One byte off: the signature of RELEASE does not cover it.
const TAMPERED = Buffer.from(RELEASE.toString().replace(VERSION, nextPatch(VERSION)));
const sha256 = (bytes) => crypto.createHash('sha256').update(bytes).digest('hex');

let dir;
let program;
let original;
let server;
let w;
let page;
let tampered = true;
const requests = [];
let startedAt;
let loadedAt;

function serve(req, res) {
  requests.push({ url: req.url, at: Date.now() });
  let body;
  if (req.url === '/nuvrel/latest.json') {
    const trusted = `timestamp:${Math.floor(Date.now() / 1000)}\tfile:${FILE}`;
    body = Buffer.from(
      JSON.stringify({
        version: VERSION,
        notes: NOTES,
        pub_date: '2026-12-15T00:00:00Z',
        platforms: {
          [`linux-${os.arch() === 'arm64' ? 'aarch64' : 'x86_64'}`]: {
            url: `http://127.0.0.1:${port}/nuvrel/${FILE}`,
            signature: sign(loadKey(keys), RELEASE, trusted),
          },
        },
      }),
    );
  } else if (req.url === `/nuvrel/${FILE}`) {
    body = tampered ? TAMPERED : RELEASE;
  } else {
    res.writeHead(404).end();
    return;
  }
  res.writeHead(200, { 'Content-Length': body.length }).end(body);
}

const downloads = () => requests.filter((r) => r.url.endsWith(FILE)).length;

before(async () => {
  if (skip) return;
  dir = fs.mkdtempSync(path.join(os.tmpdir(), 'nuvrel-update-'));
  program = path.join(dir, 'nuvrel');
  fs.copyFileSync(bin, program);
  fs.chmodSync(program, 0o755);
  original = sha256(fs.readFileSync(program));
  server = http.createServer(serve);
  await new Promise((resolve, reject) => {
    server.once('error', reject);
    server.listen(Number(port), '127.0.0.1', resolve);
  });
  w = await openWorkbench({
    app: { bin: program },
    beforeLoad: async () => {
      startedAt = Date.now();
    },
  });
  page = w.page;
  loadedAt = Date.now();
});

after(async () => {
  await w?.close();
  server?.closeAllConnections();
  await new Promise((resolve) => (server ? server.close(resolve) : resolve()));
  if (dir) fs.rmSync(dir, { recursive: true, force: true });
});

test('the release is offered about 5 s after start, with its notes', { skip }, async () => {
  await page.waitForSelector('[data-update-dialog]', { timeout: 15_000 });
  const checks = requests.filter((r) => r.url === '/nuvrel/latest.json');
  assert.equal(checks.length, 1, 'one check per start');
  const checkedAt = checks[0].at;
  assert.ok(
    checkedAt - startedAt >= 5000,
    `checked ${checkedAt - startedAt} ms after the page load began`,
  );
  assert.ok(
    checkedAt - loadedAt <= 7000,
    `checked ${checkedAt - loadedAt} ms after the page was up`,
  );
  assert.equal(
    await page.textContent('[data-update-version]'),
    `v${VERSION} 버전이 준비되었습니다`,
  );
  assert.equal(await page.textContent('[data-update-notes]'), NOTES);
  assert.match(await page.textContent('[data-status-bar]'), /업데이트/);
});

test(
  'a download that does not match its signature installs nothing and shows why',
  { skip },
  async () => {
    await page.click('[data-update-install]');
    const error = await page.waitForSelector('[data-update-error]', { timeout: 30_000 });
    assert.equal(await error.textContent(), '업데이트 서명 검증에 실패했습니다');
    assert.equal(downloads(), 1);
    assert.equal(sha256(fs.readFileSync(program)), original, 'the program file is untouched');
    assert.deepEqual(fs.readdirSync(dir), ['nuvrel'], 'no partial file is left beside it');
    assert.equal(await page.textContent('[data-update-install]'), '업데이트 설치');
    assert.ok(await page.$('button:text-is("나중에")'), '"나중에" is usable again');
  },
);

test('a download that matches its signature replaces the program file', { skip }, async () => {
  tampered = false;
  await page.click('[data-update-install]');
  await waitFor(
    () => sha256(fs.readFileSync(program)) === sha256(RELEASE),
    'the new program file',
    30_000,
  );
  assert.equal(downloads(), 2);
  assert.equal(fs.statSync(program).mode & 0o777, 0o755);
  assert.equal(execFileSync(program, { encoding: 'utf8' }), `nuvrel ${VERSION}\n`);
  assert.deepEqual(fs.readdirSync(dir), ['nuvrel']);
  // Finishing is the facility's: the page stays in its installing state without an error.
  await waitFor(
    async () => (await page.textContent('[data-update-progress]')) === '100%',
    'the full progress bar',
  );
  assert.equal(await page.textContent('[data-update-install]'), '설치 중...');
  assert.equal(await page.$('[data-update-error]'), null);
});
