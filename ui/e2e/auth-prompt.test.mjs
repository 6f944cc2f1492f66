// A login whose server asks more than the password: the test services' PAM set-up asks a
// time-based code ("Verification code: ") after it. The page puts the question to the user,
// masked as the server asks, and sends the answer back; a cancel fails the login with its own
// text. The page keeps the code nowhere.
import assert from 'node:assert/strict';
import crypto from 'node:crypto';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, test } from 'node:test';
import { axeFindings } from './axe-page.mjs';
import { needs } from './harness.mjs';
import { openWorkbench, waitFor } from './workbench-page.mjs';
import {
  ARTIFACTS,
  DIALOG,
  fillAddress,
  hasErrorToast,
  newSessionRow,
  openConnectDialog,
  sessionRows,
  ssh,
  webStorageText,
} from './ssh-page.mjs';

const otpPort = Number(process.env.NUVREL_TEST_SSH_OTP_PORT ?? 0);
const otpKey = process.env.NUVREL_TEST_SSH_OTP_KEY_HEX ?? '';
const needsOtp = needs('the sshd whose PAM asks a code', otpPort && otpKey && ssh.user);
const PROMPT = '[data-dialog="auth-prompt"]';

/** The code an authenticator app shows now (RFC 6238: HMAC-SHA1, 30 s steps, 6 digits). */
function codeNow() {
  const counter = Buffer.alloc(8);
  counter.writeBigUInt64BE(BigInt(Math.floor(Date.now() / 1000 / 30)));
  const mac = crypto.createHmac('sha1', Buffer.from(otpKey, 'hex')).update(counter).digest();
  const at = mac[mac.length - 1] & 0x0f;
  return String((mac.readUInt32BE(at) & 0x7fffffff) % 1_000_000).padStart(6, '0');
}

let w;
let page;

before(async () => {
  if (needsOtp) return;
  fs.mkdirSync(ARTIFACTS, { recursive: true });
  w = await openWorkbench();
  ({ page } = w);
});

after(async () => {
  await w?.close();
});

async function startLogin() {
  await openConnectDialog(page);
  await fillAddress(page, { port: otpPort });
  await page.fill(`${DIALOG} input[aria-label="Password"]`, ssh.password);
  const known = await sessionRows(page);
  await page.click(`${DIALOG} button[type="submit"]`);
  await page.waitForSelector(PROMPT, { timeout: 20_000 });
  return known;
}

test(
  'the code asked after the password is answered from the page',
  { skip: needsOtp },
  async () => {
    const known = await startLogin();
    assert.match(await page.textContent(PROMPT), /Verification code:/);
    assert.equal(await page.getAttribute(`${PROMPT} [data-auth-answer="0"]`, 'type'), 'password');
    assert.deepEqual(await axeFindings(page, PROMPT), []);
    await page.screenshot({ path: path.join(ARTIFACTS, 'auth-prompt.png') });
    const code = codeNow();
    await page.fill(`${PROMPT} [data-auth-answer="0"]`, code);
    await page.click(`${PROMPT} button[type="submit"]`);
    await page.waitForSelector(PROMPT, { state: 'detached' });
    const id = await newSessionRow(page, known);
    await waitFor(async () => (await w.bufferLines(id)).some((l) => l.trim()), 'a remote prompt');
    await w.runUntil(id, 'echo otp-$((6*7))', 'otp-42');
    assert.ok(!(await webStorageText(page)).includes(code));
    assert.ok(
      !w.sent.some((m) => m.cmd !== 'answer_auth_prompt' && JSON.stringify(m).includes(code)),
    );
  },
);

test('cancelling the question fails the login with its own text', { skip: needsOtp }, async () => {
  await startLogin();
  await page.click(`${PROMPT} button[type="button"]`);
  await page.waitForSelector(PROMPT, { state: 'detached' });
  await waitFor(() => hasErrorToast(page, '인증 취소: '), 'the cancel failure', 20_000);
});
