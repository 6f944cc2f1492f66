// The program's resident memory while 1 GiB of terminal output floods the page, in headless
// Chromium against `nuvrel --serve`: its idle figure, its peak during the flood, and how long the
// flood took. Goal: the peak stays within 64 MiB of the idle figure.
//
//   cd ui && NUVREL_BIN=../build/dev/app/nuvrel ../scripts/with-test-services \
//     node ../bench/page/flood_memory.mjs [MiB]
import fs from "node:fs";
import { openWorkbench, sleep } from "../../ui/e2e/workbench-page.mjs";

const MIB_COUNT = Number(process.argv[2] ?? 1024);
const BYTES = MIB_COUNT * 1024 * 1024;
const LINE = "0123456789abcdefghijklmnopqrstuvwxyz-the-quick-brown-fox";
const GOAL_MIB = 64;
const LIMIT_MS = 1_800_000;

const MIB = 1024 * 1024;
const w = await openWorkbench();
const resident = () => {
  const status = fs.readFileSync(`/proc/${w.app.process.pid}/status`, "utf8");
  return Number(/^VmRSS:\s+(\d+) kB/m.exec(status)[1]) * 1024;
};
try {
  const { page } = w;
  const id = await w.openLocalTerminal();
  await sleep(2000);
  const idle = resident();
  let peak = idle;
  const sampler = setInterval(() => {
    peak = Math.max(peak, resident());
  }, 50);

  // Each line of `yes` grows by one byte in the pty ("\n" becomes "\r\n").
  const lines = Math.floor(BYTES / (LINE.length + 1));
  const shown = lines * (LINE.length + 2);
  const base = await page.evaluate((id) => window.__consumed[id], id);
  const t0 = Date.now();
  await w.enter(id, `yes ${LINE} | head -n ${lines}`);
  let got = 0;
  while (got < shown && Date.now() - t0 < LIMIT_MS) {
    await sleep(500);
    got = (await page.evaluate((id) => window.__consumed[id], id)) - base;
  }
  const ms = Date.now() - t0;
  clearInterval(sampler);

  const growth = (peak - idle) / MIB;
  console.log(
    `flood: ${MIB_COUNT} MiB of output, ${got} of ${shown} bytes shown in ${ms} ms`,
  );
  console.log(
    `  ${(got / MIB / (ms / 1000)).toFixed(1)} MiB/s into the emulator`,
  );
  console.log(
    `  program resident: idle ${(idle / MIB).toFixed(1)} MiB, peak ${(peak / MIB).toFixed(1)} MiB, growth ${growth.toFixed(1)} MiB (goal: at most ${GOAL_MIB})`,
  );
  if (got < shown) console.log("  the flood did not finish in time");
  process.exitCode = got >= shown && growth <= GOAL_MIB ? 0 : 1;
} finally {
  await w.close();
}
