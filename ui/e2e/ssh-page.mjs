// What the SSH screens' tests share: the test sshd's settings, the connect dialog driven as a
// user would, and the program's store files.
import fs from 'node:fs';
import path from 'node:path';
import { needs } from './harness.mjs';
import { waitFor } from './workbench-page.mjs';

export const ssh = {
  port: Number(process.env.NUVREL_TEST_SSH_PORT ?? 0),
  user: process.env.NUVREL_TEST_SSH_USER,
  password: process.env.NUVREL_TEST_SSH_PASSWORD,
  key: process.env.NUVREL_TEST_SSH_KEY,
  keyEncrypted: process.env.NUVREL_TEST_SSH_KEY_ENCRYPTED,
  passphrase: process.env.NUVREL_TEST_SSH_KEY_PASSPHRASE,
  gatewayPort: Number(process.env.NUVREL_TEST_SSH_GATEWAY_PORT ?? 0),
};

export const needsSshd = needs('the test sshd', ssh.port && ssh.gatewayPort);

export const ARTIFACTS =
  process.env.NUVREL_ARTIFACTS || path.resolve(import.meta.dirname, '../../build/e2e-artifacts');

export const DIALOG = '[data-dialog="connect"]';

/** A store file of the program's data folder, parsed, or null while it does not exist. */
export function readStore(app, name) {
  const file = path.join(app.home, '.nuvrel', name);
  return fs.existsSync(file) ? JSON.parse(fs.readFileSync(file, 'utf8')) : null;
}

/** Every file under `dir` whose bytes contain `needle`. */
export function filesContaining(dir, needle) {
  const hits = [];
  const walk = (d) => {
    for (const entry of fs.readdirSync(d, { withFileTypes: true })) {
      const p = path.join(d, entry.name);
      if (entry.isDirectory()) walk(p);
      else if (entry.isFile() && fs.readFileSync(p).includes(needle)) hits.push(p);
    }
  };
  walk(dir);
  return hits;
}

/** Everything the page keeps in web storage, as one text. */
export const webStorageText = (page) =>
  page.evaluate(() =>
    JSON.stringify([Object.entries(localStorage), Object.entries(sessionStorage), document.cookie]),
  );

export async function openConnectDialog(page) {
  await page.click('button[title="새 SSH 연결"]');
  await page.waitForSelector(DIALOG);
}

/** Fills the dialog's address fields by clicking them (the keyboard flow has its own test). */
export async function fillAddress(page, { host = '127.0.0.1', port = ssh.port, user = ssh.user }) {
  await page.fill(`${DIALOG} input[aria-label="Host"]`, host);
  await page.fill(`${DIALOG} input[aria-label="Port"]`, String(port));
  await page.fill(`${DIALOG} input[aria-label="Username"]`, user);
}

/** The id of the first session of the list that `known` does not hold, once its terminal is up. */
export async function newSessionRow(page, known) {
  const id = await waitFor(
    () =>
      page.evaluate(
        (known) =>
          [...document.querySelectorAll('[data-session-row]')]
            .map((e) => e.getAttribute('data-session-row'))
            .find((id) => !known.includes(id)),
        known,
      ),
    'a new session row',
    20_000,
  );
  await waitFor(() => page.evaluate((id) => !!window.__terms?.[id], id), 'its terminal');
  return id;
}

/** Opens an SSH session to the test sshd with its password from the connect dialog; its id. */
export async function connectWithPassword(page) {
  await openConnectDialog(page);
  await fillAddress(page, {});
  await page.fill(`${DIALOG} input[aria-label="Password"]`, ssh.password);
  const known = await sessionRows(page);
  await page.click(`${DIALOG} button[type="submit"]`);
  return newSessionRow(page, known);
}

export const sessionRows = (page) =>
  page.evaluate(() =>
    [...document.querySelectorAll('[data-session-row]')].map((e) =>
      e.getAttribute('data-session-row'),
    ),
  );

/** Whether a toast with exactly this message shows now. */
export const hasToast = (page, message) =>
  page.evaluate(
    (message) =>
      [...document.querySelectorAll('[data-notification]')].some((e) =>
        [...e.querySelectorAll('span')].some((s) => s.textContent === message),
      ),
    message,
  );

/** Whether an error toast whose message begins with `beginning` shows now. */
export const hasErrorToast = (page, beginning) =>
  page.evaluate(
    (beginning) =>
      [...document.querySelectorAll('[data-notification="error"]')].some((e) =>
        e.textContent.includes(beginning),
      ),
    beginning,
  );
