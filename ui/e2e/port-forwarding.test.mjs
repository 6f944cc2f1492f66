// Port forwarding through the page against the real program and the test sshd: a profile's
// automatic forward, a dev-server port detected in the remote shell and forwarded in one
// click, the forward dialog, and the session information block counting them; a forward that
// cannot start says why on screen. The "remote"
// dev server is a loopback HTTP server of this test, reached through the SSH session.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import http from 'node:http';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import { after, before, test } from 'node:test';
import { openWorkbench, waitFor } from './workbench-page.mjs';
import {
  ARTIFACTS,
  DIALOG,
  fillAddress,
  needsSshd,
  newSessionRow,
  openConnectDialog,
  readStore,
  sessionRows,
  ssh,
} from './ssh-page.mjs';

const BODY = 'served-by-the-dev-server';
let w;
let page;
let server;
let devPort;
let noHandlers;
let sessionId;

const listen = (srv) =>
  new Promise((resolve) => srv.listen(0, '127.0.0.1', () => resolve(srv.address().port)));

async function freePort() {
  const probe = net.createServer();
  const port = await listen(probe);
  await new Promise((r) => probe.close(r));
  return port;
}

/** The body served at a local port, with a bounded wait. */
async function fetchBody(port) {
  const res = await fetch(`http://127.0.0.1:${port}/`, { signal: AbortSignal.timeout(5000) });
  return res.text();
}

/** Whether a new connection to a local port is refused. fetch() may reuse a pooled connection,
 * which a closed forward lets run to its end, so this opens a fresh one. */
const refuses = (port) =>
  new Promise((resolve) => {
    const socket = net.connect(port, '127.0.0.1');
    socket.once('connect', () => {
      socket.destroy();
      resolve(false);
    });
    socket.once('error', () => resolve(true));
  });

/** The forward rows of the panel: { id, local, remote }. */
const forwardRows = () =>
  page.evaluate(() =>
    [...document.querySelectorAll('[data-forward]')].map((e) => {
      const [, local, remote] = /:(\d+) → :(\d+)/.exec(e.textContent ?? '') ?? [];
      return { id: e.getAttribute('data-forward'), local: Number(local), remote: Number(remote) };
    }),
  );

const infoValue = (label) =>
  page.textContent(`[data-panel="session-info"] [data-info-row="${label}"]`);

before(async () => {
  if (needsSshd) return;
  fs.mkdirSync(ARTIFACTS, { recursive: true });
  server = http.createServer((req, res) => res.end(BODY));
  devPort = await listen(server);
  // No desktop handler for web addresses: the page's "open in browser" only reaches the core.
  noHandlers = fs.mkdtempSync(path.join(os.tmpdir(), 'nuvrel-no-handlers-'));
  w = await openWorkbench({ app: { env: { XDG_DATA_DIRS: noHandlers } } });
  ({ page } = w);
});

after(async () => {
  await w?.close();
  server?.close();
  if (noHandlers) fs.rmSync(noHandlers, { recursive: true, force: true });
});

test(
  'a profile with an automatic forward: "forward:created", and the link serves the server',
  { skip: needsSshd },
  async () => {
    const localPort = await freePort();
    await openConnectDialog(page);
    await fillAddress(page, {});
    await page.fill(`${DIALOG} input[aria-label="Password"]`, ssh.password);
    await page.check(`${DIALOG} label:has-text("Save as profile") input`);
    await page.fill(`${DIALOG} input[aria-label="Profile name"]`, 'Ports');
    await page.click(`${DIALOG} button:has-text("추가")`);
    const row = `${DIALOG} [data-forward-row="0"] input`;
    await page.locator(row).nth(0).fill(String(localPort));
    await page.locator(row).nth(2).fill(String(devPort));
    const known = await sessionRows(page);
    await page.click(`${DIALOG} button[type="submit"]`);
    sessionId = await newSessionRow(page, known);

    await page.click('nav button[aria-label="포트 포워딩"]');
    await waitFor(
      async () => (await forwardRows()).some((f) => f.local === localPort && f.remote === devPort),
      'the automatic forward in the panel',
      20_000,
    );
    const [request] = w.sent.filter((m) => m.cmd === 'create_forward');
    assert.deepEqual(request.args, {
      sessionId,
      localPort,
      remoteHost: '127.0.0.1',
      remotePort: devPort,
      policy: 'fallback_next',
    });
    assert.match(await page.textContent('[data-panel="ports"]'), /활성 포워드 \(1\)/);

    await page.click('[data-panel="ports"] button[title="브라우저 열기"]');
    const opened = await waitFor(
      () => w.sent.find((m) => m.cmd === 'open_in_browser'),
      'the open request',
    );
    assert.equal(opened.args.url, `http://127.0.0.1:${localPort}`);
    assert.equal(await fetchBody(localPort), BODY);
  },
);

test(
  'a dev-server address echoed in the remote shell is offered, and one click forwards it',
  { skip: needsSshd },
  async () => {
    await waitFor(
      async () => (await w.bufferLines(sessionId)).some((l) => l.trim()),
      'a remote prompt',
    );
    await w.enter(sessionId, `printf 'VITE ready\\n  Local:   http://localhost:%s/\\n' ${devPort}`);
    const offered = `[data-detected-port="${devPort}"]`;
    await page.waitForSelector(offered, { timeout: 15_000 });
    assert.equal(await page.textContent(offered), `${devPort} (Vite)`);
    await page.screenshot({ path: path.join(ARTIFACTS, 'port-panel.png') });

    const before = await forwardRows();
    await page.click(`${offered} button`);
    // The port is hidden at once, whatever the forward does.
    await page.waitForSelector(offered, { state: 'detached', timeout: 2000 });
    const added = await waitFor(
      async () => (await forwardRows()).find((f) => !before.some((b) => b.id === f.id)),
      'the one-click forward',
      15_000,
    );
    // The test's server holds that port here, so the core bound a later one.
    assert.equal(added.remote, devPort);
    assert.ok(added.local > devPort, `bound ${added.local}`);
    assert.equal(await fetchBody(added.local), BODY);
    const request = w.sent.filter((m) => m.cmd === 'create_forward').at(-1);
    assert.deepEqual(request.args, {
      sessionId,
      localPort: devPort,
      remoteHost: '127.0.0.1',
      remotePort: devPort,
    });
  },
);

test(
  'the forward dialog with a random port, and the session information counts',
  { skip: needsSshd },
  async () => {
    const before = await forwardRows();
    await page.click('[data-panel="ports"] button[title="포트 포워드"]');
    const dialog = '[data-dialog="port-forward"]';
    await page.waitForSelector(dialog);
    assert.equal(await page.inputValue(`${dialog} select[aria-label="대상 세션"]`), sessionId);
    await page.fill(`${dialog} input[placeholder="80"]`, String(devPort));
    await page.selectOption(`${dialog} select[aria-label="Policy"]`, 'random');
    await page.click(`${dialog} button[type="submit"]`);
    const added = await waitFor(
      async () => (await forwardRows()).find((f) => !before.some((b) => b.id === f.id)),
      'the dialog forward',
      15_000,
    );
    assert.notEqual(added.local, 8080);
    assert.equal(await fetchBody(added.local), BODY);

    await page.click('button[title="우측 사이드바 열기"]');
    await page.waitForSelector('[data-panel="session-info"]');
    assert.match(await infoValue('호스트'), new RegExp(`127\\.0\\.0\\.1:${ssh.port}`));
    assert.match(await infoValue('사용자'), new RegExp(ssh.user));
    assert.match(await infoValue('상태'), /연결됨/);
    assert.match(await infoValue('포트 포워드'), /3개 활성/);
    await page.screenshot({ path: path.join(ARTIFACTS, 'session-info.png') });

    // Closing a forward from the panel stops its port and the counts follow.
    await page.click(`[data-forward="${added.id}"] button[title="닫기"]`);
    await waitFor(async () => /2개 활성/.test(await infoValue('포트 포워드')), 'the new count');
    await waitFor(() => refuses(added.local), 'the closed port to refuse');
  },
);

test(
  'the forward dialog checks its ports; a local port that is taken is said, the dialog kept',
  { skip: needsSshd },
  async () => {
    const taken = net.createServer();
    const port = await listen(taken);
    try {
      const before = await forwardRows();
      await page.click('[data-panel="ports"] button[title="포트 포워드"]');
      const dialog = '[data-dialog="port-forward"]';
      await page.waitForSelector(dialog);
      // Ports the core would refuse, or that name no port, are the form's to say.
      const asked = w.sent.filter((m) => m.cmd === 'create_forward').length;
      await page.fill(`${dialog} input[placeholder="8080"]`, '70000');
      await page.fill(`${dialog} input[placeholder="80"]`, '0');
      await page.click(`${dialog} button[type="submit"]`);
      const fieldErrors = () =>
        page.$$eval(`${dialog} [data-field-error]`, (els) =>
          els.map((e) => [e.getAttribute('data-field-error'), e.textContent]),
        );
      assert.deepEqual(await fieldErrors(), [
        ['localPort', '포트는 1에서 65535 사이의 숫자여야 합니다'],
        ['remotePort', '포트는 1에서 65535 사이의 숫자여야 합니다'],
      ]);
      await page.fill(`${dialog} input[placeholder="80"]`, 'abc');
      assert.deepEqual(await fieldErrors(), [
        ['localPort', '포트는 1에서 65535 사이의 숫자여야 합니다'],
        ['remotePort', '포트는 1에서 65535 사이의 숫자여야 합니다'],
      ]);
      assert.equal(w.sent.filter((m) => m.cmd === 'create_forward').length, asked);
      await page.fill(`${dialog} input[placeholder="8080"]`, String(port));
      await page.fill(`${dialog} input[placeholder="80"]`, String(devPort));
      await page.selectOption(`${dialog} select[aria-label="Policy"]`, 'exact');
      await page.click(`${dialog} button[type="submit"]`);
      const said = await page.waitForSelector(`${dialog} [data-form-error]`, { timeout: 15_000 });
      assert.match(await said.textContent(), /^포트 포워딩 실패: /);
      assert.equal(await page.inputValue(`${dialog} input[placeholder="8080"]`), String(port));
      assert.deepEqual(await forwardRows(), before);
      await page.click(`${dialog} button:text-is("Cancel")`);
      await page.waitForSelector(dialog, { state: 'detached' });
    } finally {
      await new Promise((r) => taken.close(r));
    }
  },
);

test(
  "a session's forwards are saved as the rules of its profile",
  { skip: needsSshd },
  async () => {
    const rows = await forwardRows();
    await page.click('[data-panel="ports"] button[title="프로필에 포워딩 규칙 저장"]');
    const profile = await waitFor(() => {
      const saved = (readStore(w.app, 'profiles.json') ?? []).find((p) => p.name === 'Ports');
      return saved?.auto_forwards.length === rows.length && saved;
    }, 'the saved rules');
    assert.deepEqual(
      profile.auto_forwards,
      rows.map((f) => ({ local_port: f.local, remote_host: '127.0.0.1', remote_port: f.remote })),
    );
    assert.equal((readStore(w.app, 'profiles.json') ?? []).length, 1);
  },
);
