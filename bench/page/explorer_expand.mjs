// A folder of 5,000 files opened in the explorer's tree, in headless Chromium against
// `nuvrel --serve` and the test sshd: from the click on the folder's row to its rows drawn (the
// frame after its first file's row is in the page, with the panel full), split into the listing
// (the same `list_directory` request timed by itself from the page after each run) and the
// rest (the reply's decoding, the tree's rows and the drawn frame); then the scroll to its last
// file. Goal: under 1.5 s on an idle machine. Five runs,
// median, with the machine's load before and after.
//
//   cd ui && NUVREL_BIN=../build/ci/app/nuvrel ../scripts/with-test-services \
//     node ../bench/page/explorer_expand.mjs [files]
import { execFileSync } from "node:child_process";
import fs from "node:fs";
import path from "node:path";
import { connectWithPassword, ssh } from "../../ui/e2e/ssh-page.mjs";
import { openWorkbench, waitFor } from "../../ui/e2e/workbench-page.mjs";

const FILES = Number(process.argv[2] ?? 5000);
const RUNS = 5;
const GOAL_MS = 1500;

if (!ssh.port)
  throw new Error("needs the test sshd: run under scripts/with-test-services");
const load = () => fs.readFileSync("/proc/loadavg", "utf8").trim();

const dir = fs.mkdtempSync("/tmp/nuvrel-explorer-bench-");
const big = path.join(dir, "big");
fs.mkdirSync(big);
for (let i = 0; i < FILES; i++)
  fs.writeFileSync(
    path.join(big, `file-${String(i).padStart(5, "0")}.txt`),
    "x",
  );
execFileSync("chown", ["-R", `${ssh.user}:`, dir]);

// The time (epoch ms) of each click on the folder row, and of the frame after a row matching
// `selector` first appeared.
function watchRows({ folder }) {
  const now = () => performance.timeOrigin + performance.now();
  window.__bench = { clicks: [], drawn: {} };
  document.addEventListener(
    "click",
    (e) => {
      if (e.target.closest?.(`[data-file-entry="${folder}"]`))
        window.__bench.clicks.push(now());
    },
    true,
  );
  window.__benchWatch = (selector, key) =>
    new Promise((resolve) => {
      const check = () => {
        if (!document.querySelector(selector)) return false;
        observer.disconnect();
        requestAnimationFrame(() =>
          requestAnimationFrame(() => {
            window.__bench.drawn[key] = now();
            resolve();
          }),
        );
        return true;
      };
      const observer = new MutationObserver(check);
      if (!check())
        observer.observe(document.body, { childList: true, subtree: true });
    });
}

// The listing's share: the same `list_directory` request made by itself from the page over a
// connection of its own, from its send to its reply, on the page's clock.
function timeListing({ sessionId, path }) {
  return new Promise((resolve, reject) => {
    const secret = sessionStorage.getItem("nuvrel-secret");
    const ws = new WebSocket(
      `ws://${location.host}/ipc?secret=${secret}&label=main`,
    );
    ws.onerror = () => reject(new Error("websocket failed"));
    let sent = 0;
    ws.onopen = () => {
      sent = performance.now();
      ws.send(
        JSON.stringify({
          id: 1,
          cmd: "list_directory",
          args: { sessionId, path },
        }),
      );
    };
    ws.onmessage = (ev) => {
      const m = JSON.parse(ev.data);
      if (m.id !== 1) return;
      const ms = performance.now() - sent;
      ws.close();
      if (!("ok" in m)) reject(new Error(JSON.stringify(m.error)));
      else if (m.ok.entries.length !== FILES_IN_PAGE)
        reject(new Error("a short listing"));
      else resolve(ms);
    };
  });
}

const w = await openWorkbench();
const { page } = w;

try {
  console.log(`load before: ${load()}`);
  const id = await connectWithPassword(page);
  await waitFor(
    async () => (await w.bufferLines(id)).some((l) => l.trim()),
    "a prompt",
  );
  await w.runUntil(
    id,
    `PROMPT_COMMAND='printf "\\033]7;file://%s%s\\007" "$HOSTNAME" "$PWD"'; cd '${dir}' && echo "IN=$PWD"`,
    `IN=${dir}`,
  );
  await page.click('nav button[aria-label="파일 탐색기"]');
  const row = `[data-panel="explorer"] [data-file-entry="${big}"]`;
  await page.waitForSelector(row, { timeout: 20_000 });
  await page.evaluate(watchRows, { folder: big });
  const name = (i) => `${big}/file-${String(i).padStart(5, "0")}.txt`;

  const runs = [];
  for (let run = 0; run < RUNS; run++) {
    // A refresh forgets the loaded children, so each run lists the folder again.
    await page.click('[data-panel="explorer"] button[title="새로고침"]');
    await page.waitForSelector(row);
    await waitFor(
      () =>
        page.evaluate(
          (f) => !document.querySelector(`[data-file-entry^="${f}/"]`),
          big,
        ),
      "the folder closed",
    );
    const drawn = page.evaluate(
      ({ selector, key }) => window.__benchWatch(selector, key),
      { selector: `[data-file-entry="${name(0)}"]`, key: `open-${run}` },
    );
    await page.click(row);
    await drawn;
    // To the end of the folder.
    const end = page.evaluate(
      ({ selector, key }) => window.__benchWatch(selector, key),
      { selector: `[data-file-entry="${name(FILES - 1)}"]`, key: `end-${run}` },
    );
    const scrolled = await page.evaluate(() => {
      const box = document.querySelector(
        '[data-panel="explorer"] .overflow-y-auto',
      );
      const t = performance.timeOrigin + performance.now();
      box.scrollTop = box.scrollHeight;
      return t;
    });
    await end;
    const bench = await page.evaluate(() => window.__bench);
    const click = bench.clicks[bench.clicks.length - 1];
    const shown = bench.drawn[`open-${run}`];
    const listing = await page.evaluate(
      `(${timeListing.toString().replace("FILES_IN_PAGE", FILES)})(${JSON.stringify({ sessionId: id, path: big })})`,
    );
    const total = shown - click;
    runs.push({
      total,
      listing,
      drawing: total - listing,
      scroll: bench.drawn[`end-${run}`] - scrolled,
    });
    const r = runs[runs.length - 1];
    console.log(
      `run ${run + 1}: ${Math.round(r.total)} ms (listing alone ${Math.round(r.listing)}, the rest ${Math.round(r.drawing)}); scroll to the last file ${Math.round(r.scroll)} ms`,
    );
  }
  const median = (key) =>
    runs.map((r) => r[key]).sort((a, b) => a - b)[Math.floor(RUNS / 2)];
  console.log(
    `median of ${RUNS}: ${Math.round(median("total"))} ms from click to the rows of ${FILES} files drawn (goal: under ${GOAL_MS}); ` +
      `listing alone ${Math.round(median("listing"))} ms, drawing and the rest ${Math.round(median("drawing"))} ms; ` +
      `scroll to the last file ${Math.round(median("scroll"))} ms`,
  );
  console.log(`load after: ${load()}`);
  process.exitCode = median("total") < GOAL_MS ? 0 : 1;
} finally {
  await w.close();
  fs.rmSync(dir, { recursive: true, force: true });
}
