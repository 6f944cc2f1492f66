// Terminal output throughput into the page, in headless Chromium against `nuvrel --serve`
// (driven over a bare DevTools pipe, as a user's browser runs: see bare-chromium.mjs):
// `cat` of a 64 MiB file through a local session against writing the same bytes from memory
// into the same emulator as the page feeds it at its best (each frame, everything not yet
// written, at most 4 MiB waiting). After one run of each side that is not counted (the
// emulator's first floods are slower), the sides alternate, three runs each; each ends when
// the emulator's parser reaches the file's end mark. Prints both medians and their ratio
// (memory / cat; 1.0: the transport costs nothing). Goal: ratio >= 0.9.
//
//   cd ui && NUVREL_BIN=../build/ci/app/nuvrel ../scripts/with-test-services \
//     node ../bench/page/output_ratio.mjs [MiB] [runs]
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { openBareWorkbench } from "./bare-chromium.mjs";
import { load } from "./measured-page.mjs";

const MIB = Number(process.argv[2] ?? 64);
const RUNS = Number(process.argv[3] ?? 3);
const LINE =
  "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ-the-quick-brown-fox-jumps-over-it\n";
const END = "\x1b]7777;end\x07";

const lines = Math.floor((MIB * 1024 * 1024) / LINE.length);
const dir = fs.mkdtempSync(path.join(os.tmpdir(), "nuvrel-bench-"));
const file = path.join(dir, "big.txt");
fs.writeFileSync(
  file,
  Buffer.concat([...Array(lines).fill(Buffer.from(LINE)), Buffer.from(END)]),
);

const loadBefore = load();
const w = await openBareWorkbench();
try {
  const result = await w.evaluate(
    async ({ file, lines, line, runs }) => {
      const b = window.__nuvrelBench;
      const id = await b.openTerminal();
      return b.outputRatio(id, { file, lines, line, runs });
    },
    { file, lines, line: LINE, runs: RUNS },
  );
  console.log(
    JSON.stringify(
      {
        where: "headless Chromium (bare DevTools pipe), serve mode",
        load_before: loadBefore,
        load_after: load(),
        ...result,
        goal: "ratio >= 0.9",
      },
      null,
      2,
    ),
  );
} finally {
  await w.close();
  fs.rmSync(dir, { recursive: true, force: true });
}
