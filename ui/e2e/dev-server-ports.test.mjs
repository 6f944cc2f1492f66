// Real dev servers run in a session, as a user starts them: Vite, whose banner colours the
// name, the arrow and the port, and Python's http.server, which prints its address in words of
// its own. Each is offered in the ports panel under its name, in a local shell and in a shell
// on the test sshd alike, however the output happened to be split.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import { after, before, test } from 'node:test';
import { openWorkbench, waitFor } from './workbench-page.mjs';
import { ARTIFACTS, needsSshd } from './ssh-page.mjs';
import { connectWithPassword } from './ssh-page.mjs';

const VITE = path.resolve(import.meta.dirname, '../node_modules/vite/bin/vite.js');
let w;
let page;
let root;

async function freePort() {
  const probe = net.createServer();
  await new Promise((resolve) => probe.listen(0, '127.0.0.1', resolve));
  const { port } = probe.address();
  await new Promise((r) => probe.close(r));
  return port;
}

before(async () => {
  if (needsSshd) return;
  fs.mkdirSync(ARTIFACTS, { recursive: true });
  // A folder every user can read: the SSH session's user serves it too.
  root = fs.mkdtempSync(path.join(os.tmpdir(), 'nuvrel-dev-server-'));
  fs.chmodSync(root, 0o755);
  fs.writeFileSync(path.join(root, 'index.html'), '<p>dev</p>');
  fs.chmodSync(path.join(root, 'index.html'), 0o644);
  w = await openWorkbench();
  ({ page } = w);
});

after(async () => {
  await w?.close();
  if (root) fs.rmSync(root, { recursive: true, force: true });
});

/** Starts the server in the session, waits for its offer and stops it; the offer's text. */
async function offered(id, command, port) {
  if (!(await page.$('[data-panel="ports"]')))
    await page.click('nav button[aria-label="포트 포워딩"]');
  await w.enter(id, `cd ${root} && ${command}`);
  const selector = `[data-detected-port="${port}"]`;
  await page.waitForSelector(selector, { timeout: 30_000 });
  const text = await page.textContent(selector);
  await page.evaluate((id) => window.__terms[id].input('\x03', true), id);
  return text;
}

const servers = [
  ['Vite', (port) => `node ${VITE} --port ${port} --strictPort --host 127.0.0.1`, 'Vite'],
  ['http.server', (port) => `python3 -m http.server --bind 127.0.0.1 ${port}`, 'http'],
];

test('dev servers in a local shell are offered under their names', async () => {
  if (needsSshd) return;
  const id = await w.openLocalTerminal();
  for (const [name, command, label] of servers) {
    const port = await freePort();
    assert.equal(await offered(id, command(port), port), `${port} (${label})`, name);
  }
  await page.screenshot({ path: path.join(ARTIFACTS, 'dev-server-ports.png') });
});

test(
  'dev servers in a remote shell are offered under their names',
  { skip: needsSshd },
  async () => {
    // The connect button is on the sessions panel.
    await page.click('nav button[aria-label="세션"]');
    const id = await connectWithPassword(page);
    await waitFor(async () => (await w.bufferLines(id)).some((l) => l.trim()), 'a remote prompt');
    for (const [name, command, label] of servers) {
      const port = await freePort();
      assert.equal(await offered(id, command(port), port), `${port} (${label})`, name);
    }
  },
);
