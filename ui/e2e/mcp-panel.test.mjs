// The MCP panel against the real program: the relay switch with its built-in servers, and an
// external stdio server (the real @modelcontextprotocol/server-everything) added from the
// dialog, started with its tool count, edited, stopped and removed.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import net from 'node:net';
import path from 'node:path';
import { after, before, test } from 'node:test';
import { callFromPage } from './harness.mjs';
import { openWorkbench, waitFor } from './workbench-page.mjs';

const EVERYTHING = path.resolve(
  import.meta.dirname,
  '../../core/tests/mcp/npm/node_modules/@modelcontextprotocol/server-everything/dist/index.js',
);
const RELAY_PORT = 9800;

/** Whether 127.0.0.1:port can be bound right now (the relay's port is fixed). */
function portFree(port) {
  return new Promise((resolve) => {
    const server = net.createServer();
    server.once('error', () => resolve(false));
    server.listen(port, '127.0.0.1', () => server.close(() => resolve(true)));
  });
}

let w;
let page;
const text = (selector) => page.textContent(selector);

before(async () => {
  w = await openWorkbench();
  page = w.page;
  await page.click('button[aria-label="MCP"]');
  await page.waitForSelector('[data-panel="mcp"]');
});

after(async () => {
  if (page) await callFromPage(page, 'mcp_stop_relay').catch(() => {});
  await w?.close();
});

test('with the default configuration no group runs and every token row asks for a token', async () => {
  await waitFor(
    async () => (await text('[data-section="builtin"]')).includes('내장 서비스 (0/7)'),
    'the built-in header',
  );
  for (const key of ['slack', 'notion', 'jira', 'github'])
    assert.match(await text(`[data-service-row="${key}"]`), /토큰 설정/);
  assert.equal(await page.$('[data-remote-add]'), null, 'remote access hidden while off');
});

test('the relay switch starts the relay on its port with System Tools and HTTP Fetch', async (t) => {
  if (!(await portFree(RELAY_PORT))) {
    t.skip(`127.0.0.1:${RELAY_PORT} is taken by another program; the relay cannot bind it`);
    return;
  }
  const relaySwitch = 'button[role="switch"][aria-label="MCP 릴레이 토글"]';
  await page.click(relaySwitch);
  await page.waitForSelector(`${relaySwitch}[aria-checked="true"]`);
  assert.equal(await text('[data-relay-port]'), `포트: ${RELAY_PORT}`);
  await waitFor(
    async () => (await text('[data-section="builtin"]')).includes('내장 서비스 (2/7)'),
    'two running groups after the refresh',
  );
  for (const key of ['system-tools', 'http-fetch'])
    assert.match(await text(`[data-service-row="${key}"]`), /자동/);
  // No SSH session is open: nothing to offer remote access to.
  assert.equal(await page.$eval('[data-remote-add]', (b) => b.disabled), true);
  await page.click(relaySwitch);
  await page.waitForSelector(`${relaySwitch}[aria-checked="false"]`);
  assert.equal(await page.$('[data-relay-port]'), null);
});

test('an external stdio server added from the dialog starts with its tool count', async (t) => {
  if (!fs.existsSync(EVERYTHING)) {
    t.skip(`${EVERYTHING} is missing: run scripts/setup (npm ci in core/tests/mcp/npm)`);
    return;
  }
  await page.click('button[title="외부 MCP 서버 추가"]');
  const dialog = '[data-mcp-server-dialog]';
  await page.waitForSelector(dialog);
  await page.fill(`${dialog} input[name="name"]`, '  Everything  ');
  await page.fill(`${dialog} input[name="command"]`, process.execPath);
  await page.fill(`${dialog} input[name="args"]`, `${EVERYTHING}   stdio`);
  await page.click(`${dialog} [data-mcp-submit]`);
  await page.waitForSelector(dialog, { state: 'detached' });

  const row = await page.waitForSelector('[data-server-row]');
  const id = await row.getAttribute('data-server-row');
  const rowSel = `[data-server-row="${id}"]`;
  assert.match(await text(rowSel), /Everything/);
  assert.match(await text(rowSel), new RegExp(`stdio$`));
  assert.match(await text('[data-section="external"]'), /외부 서버 \(1\)/);

  await page.click(`${rowSel} button[title="시작"]`);
  await page.waitForSelector(`${rowSel}[data-status="running"] [data-tool-count]`, {
    timeout: 30_000,
  });
  const listed = await callFromPage(page, 'mcp_list_servers');
  const tools = listed.ok.find((s) => s.config.id === id).tools.length;
  assert.ok(tools > 0);
  assert.equal(await text(`${rowSel} [data-tool-count]`), `${tools} 도구`);

  await page.click(`${rowSel} button[title="중지"]`);
  await page.waitForSelector(`${rowSel}[data-status="idle"]`);
  assert.equal(await page.$(`${rowSel} [data-tool-count]`), null);

  // Editing keeps the id and the arguments (a running server shows the configuration it was
  // started with, so the edit is made while it is stopped).
  await page.click(`${rowSel} button[title="편집"]`);
  await page.waitForSelector(dialog);
  assert.equal(await page.inputValue(`${dialog} input[name="args"]`), `${EVERYTHING} stdio`);
  await page.fill(`${dialog} input[name="name"]`, 'Everything 2');
  await page.click(`${dialog} [data-mcp-submit]`);
  await waitFor(async () => (await text(rowSel))?.includes('Everything 2'), 'the new name');

  await page.click(`${rowSel} button[title="삭제"]`);
  await page.waitForSelector(rowSel, { state: 'detached' });
  assert.match(await text('[data-section="external"]'), /없음 — \+ 버튼으로 추가/);
});
