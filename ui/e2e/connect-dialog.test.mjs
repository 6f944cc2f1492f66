// The connect dialog and SSH profiles against the real program and the test sshd: keyboard
// login, a refused password, key files, and a profile whose password lives only in the
// Secret Service.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, test } from 'node:test';
import { readmeScreenshot } from './readme-screenshots.mjs';
import { openWorkbench, waitFor } from './workbench-page.mjs';
import {
  ARTIFACTS,
  DIALOG,
  fillAddress,
  filesContaining,
  needsSshd,
  newSessionRow,
  openConnectDialog,
  readStore,
  sessionRows,
  ssh,
  hasErrorToast,
  hasToast,
  webStorageText,
} from './ssh-page.mjs';

let w;
let page;

before(async () => {
  if (needsSshd) return;
  fs.mkdirSync(ARTIFACTS, { recursive: true });
  w = await openWorkbench();
  ({ page } = w);
});

after(async () => {
  await w?.close();
});

const createRequests = () => w.sent.filter((m) => m.cmd === 'create_session');

/** Waits until the remote shell of `id` answers a command with `line`. */
async function shellAnswers(id, command, line) {
  await waitFor(async () => (await w.bufferLines(id)).some((l) => l.trim()), 'a remote prompt');
  await w.runUntil(id, command, line);
}

test('keyboard only: Tab through the fields, Enter connects', { skip: needsSshd }, async () => {
  await openConnectDialog(page);
  // The host field has the focus when the dialog opens without a profile.
  await page.keyboard.type('127.0.0.1');
  await page.keyboard.press('Tab');
  await page.keyboard.press('ControlOrMeta+a');
  await page.keyboard.type(String(ssh.port));
  await page.keyboard.press('Tab');
  await page.keyboard.type(ssh.user);
  // Past the two mode buttons to the password.
  await page.keyboard.press('Tab');
  await page.keyboard.press('Tab');
  await page.keyboard.press('Tab');
  assert.equal(
    await page.evaluate(() => document.activeElement?.getAttribute('aria-label')),
    'Password',
  );
  await page.keyboard.type(ssh.password);
  await page.screenshot({ path: path.join(ARTIFACTS, 'connect-dialog.png') });
  await readmeScreenshot(page, 'connect-dialog');

  const known = await sessionRows(page);
  await page.keyboard.press('Enter');
  await page.waitForSelector(DIALOG, { state: 'detached' });
  const id = await newSessionRow(page, known);
  await waitFor(() => hasToast(page, `${ssh.user}@127.0.0.1 연결 성공`), 'the success toast');
  const [request] = createRequests();
  assert.deepEqual(
    { ...request.args.request, cols: undefined, rows: undefined },
    {
      host: '127.0.0.1',
      port: ssh.port,
      username: ssh.user,
      auth: { type: 'password', password: ssh.password },
      cols: undefined,
      rows: undefined,
    },
  );
  assert.ok(request.args.request.cols > 0 && request.args.request.rows > 0);
  await shellAnswers(id, 'echo "remote-$((6*7))"', 'remote-42');
});

const REFUSED = '연결 실패: 인증 실패: 사용자 이름 또는 비밀번호가 올바르지 않습니다';

test(
  'a wrong password shows the core text, opens nothing and keeps the dialog as typed',
  { skip: needsSshd },
  async () => {
    const before = await sessionRows(page);
    await openConnectDialog(page);
    await fillAddress(page, {});
    await page.fill(`${DIALOG} input[aria-label="Password"]`, 'not-the-password');
    await page.click(`${DIALOG} button[type="submit"]`);
    await waitFor(() => hasToast(page, REFUSED), 'the failure toast', 20_000);
    assert.equal(await page.textContent(`${DIALOG} [data-form-error]`), REFUSED);
    assert.equal(await page.inputValue(`${DIALOG} input[aria-label="Host"]`), '127.0.0.1');
    assert.equal(await page.inputValue(`${DIALOG} input[aria-label="Username"]`), ssh.user);
    assert.deepEqual(await sessionRows(page), before);
    // Mended in place, it connects.
    await page.fill(`${DIALOG} input[aria-label="Password"]`, ssh.password);
    await page.click(`${DIALOG} button[type="submit"]`);
    await newSessionRow(page, before);
    await page.waitForSelector(DIALOG, { state: 'detached' });
  },
);

test(
  "the fields are checked in the page's language before anything is sent",
  { skip: needsSshd },
  async () => {
    await openConnectDialog(page);
    const sent = createRequests().length;
    const fieldErrors = () =>
      page.$$eval(`${DIALOG} [data-field-error]`, (els) =>
        Object.fromEntries(els.map((e) => [e.getAttribute('data-field-error'), e.textContent])),
      );
    await fillAddress(page, { port: 70000, user: '' });
    await page.click(`${DIALOG} button[type="submit"]`);
    assert.deepEqual(await fieldErrors(), {
      port: '포트는 1에서 65535 사이의 숫자여야 합니다',
      username: '사용자 이름을 입력하세요',
      password: '비밀번호를 입력하세요',
    });
    await page.fill(`${DIALOG} input[aria-label="Port"]`, 'abc');
    await page.fill(`${DIALOG} input[aria-label="Username"]`, ssh.user);
    await page.fill(`${DIALOG} input[aria-label="Password"]`, ssh.password);
    assert.deepEqual(await fieldErrors(), { port: '포트는 1에서 65535 사이의 숫자여야 합니다' });
    await page.press(`${DIALOG} input[aria-label="Password"]`, 'Enter');
    assert.equal(createRequests().length, sent, 'a request went out');
    assert.equal(await page.$(`${DIALOG} [data-form-error]`), null);
    await page.click(`${DIALOG} button:text-is("Cancel")`);
    await page.waitForSelector(DIALOG, { state: 'detached' });
  },
);

test(
  'key files: a plain key, and an encrypted one with its passphrase',
  { skip: needsSshd },
  async () => {
    for (const [key, passphrase] of [
      [ssh.key, ''],
      [ssh.keyEncrypted, ssh.passphrase],
    ]) {
      const known = await sessionRows(page);
      await openConnectDialog(page);
      await fillAddress(page, {});
      await page.click(`${DIALOG} button:has-text("Key File")`);
      await page.fill(`${DIALOG} input[aria-label="Key file path"]`, key);
      if (passphrase) await page.fill(`${DIALOG} input[aria-label="Passphrase"]`, passphrase);
      await page.click(`${DIALOG} button[type="submit"]`);
      const id = await newSessionRow(page, known);
      const auth = createRequests().at(-1).args.request.auth;
      assert.deepEqual(
        auth,
        passphrase ? { type: 'key_file', path: key, passphrase } : { type: 'key_file', path: key },
      );
      await shellAnswers(id, 'echo "key-$((2+3))"', 'key-5');
    }
  },
);

test(
  '"Save as profile" keeps the password in the Secret Service only, and the profile reconnects without typing it',
  { skip: needsSshd },
  async () => {
    await openConnectDialog(page);
    await fillAddress(page, {});
    await page.fill(`${DIALOG} input[aria-label="Password"]`, ssh.password);
    await page.check(`${DIALOG} label:has-text("Save as profile") input`);
    await page.fill(`${DIALOG} input[aria-label="Profile name"]`, 'Dev Server');
    await page.check(`${DIALOG} label:has-text("비밀번호 저장") input`);
    let known = await sessionRows(page);
    await page.click(`${DIALOG} button[type="submit"]`);
    await newSessionRow(page, known);

    const [profile] = readStore(w.app, 'profiles.json');
    assert.equal(profile.name, 'Dev Server');
    assert.equal(profile.credential_stored, true);
    // Not in web storage, not in any file of the program's home.
    assert.ok(!(await webStorageText(page)).includes(ssh.password));
    assert.deepEqual(filesContaining(w.app.home, ssh.password), []);

    // The sessions panel lists the profile; its play button opens the dialog prefilled.
    const row = page.locator('button[title="연결"]').first();
    await row.waitFor();
    await row.click();
    await page.waitForSelector(`${DIALOG} h2:has-text("Dev Server")`);
    const password = page.locator(`${DIALOG} input[aria-label="Password"]`);
    await waitFor(
      async () => (await password.inputValue()) === ssh.password,
      'the stored password',
    );
    await waitFor(
      () => page.evaluate(() => document.activeElement?.getAttribute('aria-label') === 'Password'),
      'the focus on the password',
    );
    known = await sessionRows(page);
    const typedBefore = w.sent.length;
    await page.keyboard.press('Enter');
    const id = await newSessionRow(page, known);
    const request = createRequests().at(-1).args.request;
    assert.deepEqual(request.auth, { type: 'password', password: ssh.password });
    assert.ok(
      w.sent.slice(typedBefore).some((m) => m.cmd === 'save_profile'),
      'the profile is saved again with its connection time',
    );
    await shellAnswers(id, 'echo "profile-$((3*3))"', 'profile-9');
    assert.ok(!(await webStorageText(page)).includes(ssh.password));
  },
);

test('the saved profiles dialog lists and deletes profiles', { skip: needsSshd }, async () => {
  await openConnectDialog(page);
  await page.click(`${DIALOG} button:has-text("Profiles")`);
  const dialog = '[data-dialog="profiles"]';
  await page.waitForSelector(`${dialog} :text("Dev Server")`);
  assert.match(
    await page.textContent(dialog),
    new RegExp(`${ssh.user}@127\\.0\\.0\\.1:${ssh.port}`),
  );
  await page.click(`${dialog} button:has-text("Delete")`);
  await page.waitForSelector(`${dialog} :text("저장된 프로필이 없습니다.")`);
  // The sessions panel loses its profile section once the profile version changes.
  await page.click(`${dialog} button:has-text("Close")`);
  await waitFor(
    async () => (await page.locator('button[title="연결"]').count()) === 0,
    'the profile row to leave the sessions panel',
  );
});

test(
  'a profile that cannot be saved says so, and the connection still opens',
  { skip: needsSshd },
  async () => {
    // The store refuses to replace a read-only store file, whoever runs the program.
    const store = path.join(w.app.home, '.nuvrel', 'profiles.json');
    if (!fs.existsSync(store)) {
      fs.mkdirSync(path.dirname(store), { recursive: true, mode: 0o700 });
      fs.writeFileSync(store, '[]\n');
    }
    const stored = fs.readFileSync(store);
    fs.chmodSync(store, 0o444);
    try {
      await openConnectDialog(page);
      await fillAddress(page, {});
      await page.fill(`${DIALOG} input[aria-label="Password"]`, ssh.password);
      await page.check(`${DIALOG} label:has-text("Save as profile") input`);
      await page.fill(`${DIALOG} input[aria-label="Profile name"]`, 'Read-only');
      const known = await sessionRows(page);
      await page.click(`${DIALOG} button[type="submit"]`);
      await newSessionRow(page, known);
      await waitFor(() => hasErrorToast(page, '프로필 저장 실패: '), 'the failure toast');
      assert.deepEqual(fs.readFileSync(store), stored);
    } finally {
      fs.chmodSync(store, 0o600);
    }
  },
);
