// The page against a minimal web terminal of the usual parts (bench/page/peer: xterm.js of the
// page's version, node-pty and ws, a fixed 2 MiB window with acknowledgements), in one headless
// Chromium in one run, the sides taking turns: a key's echo into `cat -u` with nothing else
// printing and while `yes` floods, the prompt after Ctrl+C in that flood and in `seq`, and a
// `cat` of a file (the time until its last byte is parsed, and how long the emulator sat
// waiting for bytes meanwhile). Each round runs both
// sides, the first side swapped every round; `--stress` runs it all again with
// `stress-ng --cpu <processors>` beside it (started for that part only, stopped by its pid).
// The load average is printed beside every round.
//
//   (cd bench/page/peer && npm ci)     # once
//   cd ui && NUVREL_BIN=../build/ci/app/nuvrel ../scripts/with-test-services \
//     node ../bench/page/peer_compare.mjs [--rounds 3] [--mib 64] [--stress]
import { spawn } from "node:child_process";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import readline from "node:readline";
import { startApp } from "../../ui/e2e/harness.mjs";
import { openBareChromium } from "./bare-chromium.mjs";
import { load } from "./measured-page.mjs";

const args = process.argv.slice(2);
const option = (name, fallback) => {
  const at = args.indexOf(name);
  return at < 0 ? fallback : Number(args[at + 1]);
};
const ROUNDS = option("--rounds", 3);
const MIB = option("--mib", 64);
const STRESS = args.includes("--stress");

const LINE =
  "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ-the-quick-brown-fox-jumps-over-it\n";
const dir = fs.mkdtempSync(path.join(os.tmpdir(), "nuvrel-peer-bench-"));
const file = path.join(dir, "big.txt");
const lines = Math.floor((MIB * 1024 * 1024) / LINE.length);
fs.writeFileSync(
  file,
  Buffer.concat([
    ...Array(lines).fill(Buffer.from(LINE)),
    Buffer.from("\x1b]7777;end\x07"),
  ]),
);

async function startPeer() {
  const child = spawn(
    process.execPath,
    [path.join(import.meta.dirname, "peer/server.mjs")],
    { stdio: ["ignore", "pipe", "inherit"] },
  );
  const url = await new Promise((resolve, reject) => {
    child.once("exit", () => reject(new Error("the peer did not start")));
    readline.createInterface({ input: child.stdout }).on("line", (line) => {
      if (line.startsWith("PEER_URL ")) resolve(line.slice(9));
    });
  });
  return { url, stop: () => child.kill("SIGTERM") };
}

// One side's figures on the page it shows now.
const measureSide = (evaluate) =>
  evaluate(
    async ({ file, lines, line }) => {
      const b = window.__nuvrelBench;
      const press = (key) => window.__benchPress(key);
      // The tabs a reload brings back register first: the new terminal is told from them.
      await new Promise((r) => setTimeout(r, 1500));
      const id = await b.openTerminal();
      const failed = (e) => ({ error: String(e?.message ?? e) });
      const echo = await b.keystrokeEcho(id, 50, press).catch(failed);
      const flood = await b.typingDuringFlood(id, 10, press).catch(failed);
      if (flood.error) {
        await press("Control+c");
        await b.run(id, "clear");
      }
      const interrupt = await b.interruptFlood(id, 3, press).catch(failed);
      const cat = await b.outputRatio(id, { file, lines, line, runs: 1 });
      b.terms[id].input("exit\r", true); // nothing of this side is left for the next
      return {
        key_echo_median_ms: echo.median_ms ?? echo.error,
        key_echo_p99_ms: echo.p99_ms,
        key_during_yes_median_ms: flood.echo?.median_ms ?? flood.error,
        key_during_yes_p99_ms: flood.echo?.p99_ms,
        prompt_after_ctrl_c_in_yes_ms: flood.prompt_after_ctrl_c_ms,
        ctrl_c_in_seq_median_ms: interrupt.median_ms ?? interrupt.error,
        cat_ms: cat.cat_median_ms,
        cat_idle_ms: cat.cat_idle_ms[0],
        memory_ms: cat.memory_median_ms,
        ratio: cat.ratio,
      };
    },
    { file, lines, line: LINE },
  );

const median = (xs) => {
  const s = xs.filter((x) => typeof x === "number").sort((a, b) => a - b);
  return s.length ? s[Math.floor((s.length - 1) / 2)] : null;
};

async function part(browser, sides) {
  const rounds = [];
  for (let r = 0; r < ROUNDS; r++) {
    const order = r % 2 === 0 ? sides : [...sides].reverse();
    const round = { load_before: load() };
    for (const side of order) {
      try {
        await browser.navigate(side.url);
        round[side.name] = await measureSide(browser.evaluate);
      } catch (e) {
        round[side.name] = { error: String(e?.message ?? e) };
      }
    }
    round.load_after = load();
    rounds.push(round);
    console.error(JSON.stringify(round));
  }
  const medians = {};
  for (const side of sides) {
    medians[side.name] = {};
    const figures = new Set(rounds.flatMap((r) => Object.keys(r[side.name])));
    figures.delete("error");
    for (const figure of figures)
      medians[side.name][figure] = median(
        rounds.map((r) => r[side.name][figure]),
      );
  }
  return { rounds, medians };
}

const app = await startApp();
const peer = await startPeer();
const browser = await openBareChromium(async () => {
  peer.stop();
  await app.stop();
});
const sides = [
  { name: "nuvrel", url: app.url },
  { name: "peer", url: peer.url },
];
const result = { mib: MIB, processors: os.cpus().length };
try {
  result.idle = await part(browser, sides);
  if (STRESS) {
    const stress = spawn("stress-ng", ["--cpu", String(os.cpus().length)], {
      stdio: "ignore",
    });
    try {
      await new Promise((r) => setTimeout(r, 2000));
      result.stress = await part(browser, sides);
    } finally {
      stress.kill("SIGTERM");
    }
  }
  console.log(JSON.stringify(result, null, 2));
} finally {
  await browser.close();
  fs.rmSync(dir, { recursive: true, force: true });
}
