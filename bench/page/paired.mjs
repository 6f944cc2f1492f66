// One page benchmark against two builds of the program, in pairs: each round runs it once with
// each build, back to back, the order swapped every round, so both sides meet the same machine
// (its load changes from minute to minute). With `--stress` the machine is loaded beside the
// runs by `stress-ng --cpu <processors>`, stopped at the end. Prints every run's figures, the
// load before and after each, and the median of each figure per build.
//
//   cd ui && ../scripts/with-test-services node ../bench/page/paired.mjs \
//     --a ../build/main/app/nuvrel --b ../build/ci/app/nuvrel [--rounds 3] [--stress] \
//     output_ratio.mjs [args...]
//
// Figures are taken from the benchmark's JSON: every number at a path named in FIGURES.
import { spawn, spawnSync } from "node:child_process";
import os from "node:os";
import path from "node:path";
import { load } from "./measured-page.mjs";

const FIGURES = {
  "output_ratio.mjs": ["ratio", "cat_median_ms", "memory_median_ms"],
  "typing.mjs": [
    "key_echo.median_ms",
    "key_echo.p99_ms",
    "key_during_yes.echo.median_ms",
    "key_during_yes.prompt_after_ctrl_c_ms",
    "ctrl_c_in_seq.median_ms",
    "ctrl_c_in_seq.max_ms",
  ],
  "frozen_page.mjs": [],
};

const args = process.argv.slice(2);
const option = (name, fallback) => {
  const at = args.indexOf(name);
  if (at < 0) return fallback;
  const [, value] = args.splice(at, 2);
  return value;
};
const flag = (name) => {
  const at = args.indexOf(name);
  if (at >= 0) args.splice(at, 1);
  return at >= 0;
};
const builds = { a: option("--a"), b: option("--b") };
const rounds = Number(option("--rounds", 3));
const stress = flag("--stress");
const [bench, ...benchArgs] = args;
if (!builds.a || !builds.b || !bench) {
  console.error(
    "usage: paired.mjs --a BIN --b BIN [--rounds N] [--stress] BENCH [ARGS...]",
  );
  process.exit(2);
}

const pick = (value, dotted) =>
  dotted.split(".").reduce((v, key) => (v == null ? v : v[key]), value);
const median = (xs) => {
  const s = xs.filter((x) => typeof x === "number").sort((a, b) => a - b);
  return s.length === 0 ? null : s[Math.floor((s.length - 1) / 2)];
};

function runOnce(bin) {
  const out = spawnSync(
    process.execPath,
    [path.join(import.meta.dirname, bench), ...benchArgs],
    {
      env: { ...process.env, NUVREL_BIN: path.resolve(bin) },
      encoding: "utf8",
      maxBuffer: 64 * 1024 * 1024,
    },
  );
  const text = out.stdout.slice(out.stdout.indexOf("{"));
  try {
    return JSON.parse(text);
  } catch {
    return { error: `exit ${out.status}: ${out.stderr.slice(-2000)}` };
  }
}

const stressor = stress
  ? spawn(
      "stress-ng",
      ["--cpu", String(os.availableParallelism()), "--timeout", "0", "--quiet"],
      { stdio: "ignore", detached: true },
    )
  : null;
const runs = { a: [], b: [] };
try {
  for (let round = 0; round < rounds; round++) {
    for (const side of round % 2 === 0 ? ["a", "b"] : ["b", "a"]) {
      const before = load();
      const result = runOnce(builds[side]);
      const after = load();
      const figures = Object.fromEntries(
        (FIGURES[bench] ?? []).map((f) => [f, pick(result, f)]),
      );
      const entry = {
        round,
        side,
        load_before: before,
        load_after: after,
        ...figures,
      };
      if (result.error || (FIGURES[bench] ?? []).length === 0)
        entry.result = result;
      runs[side].push(entry);
      console.error(JSON.stringify(entry));
    }
  }
} finally {
  // Its workers go with it: the whole group it leads.
  if (stressor) process.kill(-stressor.pid, "SIGTERM");
}
const medians = (side) =>
  Object.fromEntries(
    (FIGURES[bench] ?? []).map((f) => [f, median(runs[side].map((r) => r[f]))]),
  );
console.log(
  JSON.stringify(
    {
      bench,
      args: benchArgs,
      load_made_by: stress
        ? `stress-ng --cpu ${os.availableParallelism()}`
        : "nothing added",
      a: { bin: builds.a, medians: medians("a"), runs: runs.a },
      b: { bin: builds.b, medians: medians("b"), runs: runs.b },
    },
    null,
    2,
  ),
);
