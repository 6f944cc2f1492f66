// Terminal output throughput into the page, in headless Chromium against `nuvrel --serve`:
// 64 MiB `cat` through a local session, against writing the same bytes from memory into the
// same emulator (same renderer, same run). Prints both times and their ratio (memory / cat;
// 1.0 means the transport costs nothing).
//
//   cd ui && NUVREL_BIN=../build/dev/app/nuvrel ../scripts/with-test-services \
//     node ../bench/page/output_ratio.mjs [MiB]
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { openWorkbench, sleep } from "../../ui/e2e/workbench-page.mjs";

const MIB = Number(process.argv[2] ?? 64);
const LINE =
  "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ-the-quick-brown-fox-jumps-over-it\n";
const LIMIT_MS = 600_000;

const lines = Math.floor((MIB * 1024 * 1024) / LINE.length);
const dir = fs.mkdtempSync(path.join(os.tmpdir(), "nuvrel-bench-"));
const file = path.join(dir, "big.txt");
fs.writeFileSync(file, Buffer.concat(Array(lines).fill(Buffer.from(LINE))));
// What the emulator takes: the pty turns each "\n" into "\r\n".
const shown = lines * (LINE.length + 1);

const w = await openWorkbench();
try {
  const { page } = w;
  const id = await w.openLocalTerminal();
  await w.run(id, "clear");
  await sleep(1000);

  const catMs = await page.evaluate(
    ({ id, command, target, limit }) =>
      new Promise((resolve, reject) => {
        const base = window.__consumed[id];
        const t0 = performance.now();
        window.__terms[id].input(`${command}\r`, true);
        const timer = setInterval(() => {
          const got = window.__consumed[id] - base;
          if (got >= target) {
            clearInterval(timer);
            resolve(performance.now() - t0);
          } else if (performance.now() - t0 > limit) {
            clearInterval(timer);
            reject(
              new Error(`only ${got} of ${target} bytes after ${limit} ms`),
            );
          }
        }, 5);
      }),
    { id, command: `cat ${file}`, target: shown, limit: LIMIT_MS },
  );
  await sleep(1000);
  await w.run(id, "clear");
  await sleep(1000);

  const memoryMs = await page.evaluate(
    ({ id, line, lines }) =>
      new Promise((resolve) => {
        const one = new TextEncoder().encode(line.replace("\n", "\r\n"));
        const all = new Uint8Array(one.length * lines);
        for (let i = 0; i < lines; i++) all.set(one, i * one.length);
        const term = window.__terms[id];
        // The emulator drops data beyond about 50 MB waiting: at most 4 MiB in flight, as
        // the page's own output pump keeps it.
        const chunk = 256 * 1024;
        const inFlightLimit = 4 * 1024 * 1024;
        let at = 0;
        let inFlight = 0;
        const t0 = performance.now();
        const feed = () => {
          while (at < all.length && inFlight < inFlightLimit) {
            const piece = all.subarray(at, at + chunk);
            at += piece.length;
            inFlight += piece.length;
            term.write(piece, () => {
              inFlight -= piece.length;
              if (at >= all.length && inFlight === 0)
                resolve(performance.now() - t0);
              else feed();
            });
          }
        };
        feed();
      }),
    { id, line: LINE, lines },
  );

  const ratio = memoryMs / catMs;
  console.log(
    JSON.stringify({
      mib: MIB,
      cat_ms: Math.round(catMs),
      memory_ms: Math.round(memoryMs),
      ratio: Number(ratio.toFixed(2)),
      goal: 0.8,
    }),
  );
} finally {
  await w.close();
  fs.rmSync(dir, { recursive: true, force: true });
}
