// Gateway settings and local shell profiles against the real program: what the gateway form
// writes to gateways.json, an SSH session through a jump gateway (the test's second sshd),
// and local profiles starting their shell in their folder with their environment.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import { after, before, test } from 'node:test';
import { callFromPage } from './harness.mjs';
import { openWorkbench, waitFor } from './workbench-page.mjs';
import {
  DIALOG,
  fillAddress,
  filesContaining,
  hasToast,
  needsSshd,
  newSessionRow,
  openConnectDialog,
  readStore,
  sessionRows,
  ssh,
} from './ssh-page.mjs';

let w;
let page;
let folder;
let relay;
const relaySockets = new Set();

before(async () => {
  folder = fs.mkdtempSync(path.join(os.tmpdir(), 'nuvrel-profile-dir-'));
  w = await openWorkbench();
  ({ page } = w);
});

after(async () => {
  await w?.close();
  relay?.close();
  for (const socket of relaySockets) socket.destroy();
  fs.rmSync(folder, { recursive: true, force: true });
});

const SECTION = '[data-settings-section="gateway"]';
const gateways = () => readStore(w.app, 'gateways.json') ?? [];

async function addGateway(fill) {
  await page.click(`${SECTION} button:has-text("+ 게이트웨이 추가")`);
  await page.waitForSelector(`${SECTION} [data-gateway-form]`);
  await fill((placeholder) => `${SECTION} input[placeholder="${placeholder}"]`);
  const count = gateways().length;
  await page.click(`${SECTION} button:has-text("저장")`);
  await waitFor(() => gateways().length === count + 1, 'the saved gateway');
  await page.waitForSelector(`${SECTION} [data-gateway-form]`, { state: 'detached' });
}

test(
  'the gateway form writes the name fallback and the port defaults to gateways.json',
  { skip: needsSshd },
  async () => {
    await page.click('nav button[aria-label="설정"]');
    await page.waitForSelector(SECTION);
    await addGateway(async (input) => {
      await page.fill(input('호스트 (필수)'), '  127.0.0.1  ');
      await page.fill(input('포트'), '2200');
      // Choosing ProxyJump puts its own default over the typed port.
      await page.click(`${SECTION} button:has-text("SSH ProxyJump")`);
      assert.equal(await page.inputValue(input('포트')), '22');
      await page.fill(input('포트'), String(ssh.gatewayPort));
      await page.fill(input('사용자명 (선택)'), ssh.user);
      await page.fill(input('비밀번호'), ssh.password);
    });
    await addGateway(async (input) => {
      await page.fill(input('이름 (예: 회사 게이트웨이)'), 'Proxy');
      await page.fill(input('호스트 (필수)'), 'proxy.invalid');
      await page.fill(input('포트'), 'abc');
    });
    const byName = Object.fromEntries(gateways().map((g) => [g.name, g]));
    assert.deepEqual(
      { ...byName['127.0.0.1'], id: undefined, created_at: undefined, key_path: undefined },
      {
        id: undefined,
        key_path: undefined,
        name: '127.0.0.1',
        host: '127.0.0.1',
        port: ssh.gatewayPort,
        username: ssh.user,
        auth_type: 'password',
        connection_type: 'proxy_jump',
        credential_stored: true,
        created_at: undefined,
      },
    );
    assert.ok(byName['127.0.0.1'].created_at > 1_600_000_000);
    assert.equal(byName['127.0.0.1'].key_path ?? null, null);
    assert.equal(byName.Proxy.port, 8022);
    assert.equal(byName.Proxy.connection_type, 'tcp_proxy');
    assert.equal(byName.Proxy.credential_stored, false);
    assert.deepEqual(filesContaining(w.app.home, ssh.password), []);
    assert.match(await page.textContent(SECTION), /ProxyJump/);
  },
);

test('a session through the jump gateway reaches the target', { skip: needsSshd }, async () => {
  const jump = gateways().find((g) => g.connection_type === 'proxy_jump');
  await openConnectDialog(page);
  await fillAddress(page, {});
  await page.fill(`${DIALOG} input[aria-label="Password"]`, ssh.password);
  await page.selectOption(`${DIALOG} select`, { label: '127.0.0.1 (ProxyJump)' });
  const known = await sessionRows(page);
  await page.click(`${DIALOG} button[type="submit"]`);
  const id = await newSessionRow(page, known);
  const request = w.sent.filter((m) => m.cmd === 'create_session').at(-1).args.request;
  assert.equal(request.gateway_id, jump.id);
  // The gateway's shell runs ssh to the target, which takes the user's key; the shell that
  // answers is the target's (its connection ends at the target's port).
  await waitFor(async () => (await w.bufferLines(id)).some((l) => l.trim()), 'a prompt');
  await waitFor(
    async () => {
      await w.enter(id, `echo "$SSH_CONNECTION" | awk '{print "at-" $4}'`);
      return waitFor(
        async () => (await w.bufferLines(id)).includes(`at-${ssh.port}`),
        'the target',
        3000,
      ).catch(() => false);
    },
    'the target shell',
    30_000,
  );
});

test(
  'a session through a TCP proxy gateway goes over that proxy',
  { skip: needsSshd },
  async () => {
    // A plain TCP relay on loopback in front of the target sshd, counting what it carries.
    let relayed = 0;
    relay = net.createServer((client) => {
      relayed++;
      const target = net.connect(ssh.port, '127.0.0.1');
      client.pipe(target).pipe(client);
      const drop = () => {
        client.destroy();
        target.destroy();
      };
      for (const end of [client, target]) {
        relaySockets.add(end);
        end.on('error', drop);
        end.on('close', () => relaySockets.delete(end));
      }
    });
    const relayPort = await new Promise((r) =>
      relay.listen(0, '127.0.0.1', () => r(relay.address().port)),
    );
    await page.click('nav button[aria-label="설정"]');
    await page.waitForSelector(SECTION);
    await addGateway(async (input) => {
      await page.fill(input('이름 (예: 회사 게이트웨이)'), 'Relay');
      await page.fill(input('호스트 (필수)'), '127.0.0.1');
      await page.fill(input('포트'), String(relayPort));
    });
    await openConnectDialog(page);
    await fillAddress(page, {});
    await page.fill(`${DIALOG} input[aria-label="Password"]`, ssh.password);
    await page.selectOption(`${DIALOG} select`, { label: 'Relay (TCP Proxy)' });
    const known = await sessionRows(page);
    await page.click(`${DIALOG} button[type="submit"]`);
    const id = await newSessionRow(page, known);
    await w.runUntil(id, 'echo "relayed-$((4*4))"', 'relayed-16');
    assert.ok(relayed >= 1, 'the session went through the relay');
  },
);

test('local profiles start their shell in their folder with their environment', async () => {
  const profiles = [
    {
      id: 'lp-sh',
      name: 'Plain sh',
      shell_path: '/bin/sh',
      working_directory: folder,
      env_overrides: { NUVREL_PROFILE_MARK: 'mark-1' },
    },
    { id: 'lp-missing', name: 'Missing shell', shell_path: '/no/such/shell', env_overrides: {} },
  ];
  for (const profile of profiles)
    assert.deepEqual(await callFromPage(page, 'save_local_profile', { profile }), { ok: null });
  // The sessions panel reads the profiles when it mounts.
  await page.reload();
  // (A click on the panel already shown would close the sidebar.)
  if (!(await page.locator('[data-panel="sessions"]').isVisible()))
    await page.click('nav button[aria-label="세션"]');
  const play = (name) =>
    page.locator(`div:has(> span:text-is("${name}")) > button[title="연결"]`).click();

  // From the core: right after the reload the panel may not list every session yet.
  const known = (await callFromPage(page, 'list_sessions')).ok.map((s) => s.id);
  await play('Plain sh');
  const id = await newSessionRow(page, known);
  const request = w.sent.filter((m) => m.cmd === 'create_local_session').at(-1).args.request;
  assert.equal(request.shell_path, '/bin/sh');
  assert.equal(request.working_dir, folder);
  assert.deepEqual(request.env_overrides, { NUVREL_PROFILE_MARK: 'mark-1' });
  // dash writes its prompt ("$ ", or "# " for root) the moment it starts, before the page has
  // the session's view.
  await waitFor(async () => (await w.bufferLines(id)).some((l) => /^[$#]/.test(l)), 'the prompt');
  await w.runUntil(id, 'echo "$0|$(pwd)|$NUVREL_PROFILE_MARK"', `/bin/sh|${folder}|mark-1`);

  await play('Missing shell');
  await waitFor(
    () => hasToast(page, '로컬 터미널 실행 실패: 지정한 셸을 찾을 수 없습니다: /no/such/shell'),
    'the failure toast',
  );
});
