// A long mixed load on the program in serve mode, sampling what it holds: its resident memory,
// descriptors and threads, every 10 s. Shells print in bursts (`seq` of a random length, then a
// pause of up to five seconds) and the page in headless Chromium is loaded again every 30 s
// (each load watches every session again and draws its recent output). Prints one line per
// sample and, at the end, the growth over the run's second half. Goal: flat after the first
// 10 minutes (at most 2 MiB of memory over the last 30).
//
//   cd ui && NUVREL_BIN=../build/ci/app/nuvrel ../scripts/with-test-services \
//     node ../bench/soak/soak.mjs [--minutes 60] [--shells 12]
import fs from "node:fs";
import { openBareWorkbench } from "../page/bare-chromium.mjs";
import { load } from "../page/measured-page.mjs";

const args = process.argv.slice(2);
const option = (name, fallback) => {
  const at = args.indexOf(name);
  return at < 0 ? fallback : Number(args[at + 1]);
};
const MINUTES = option("--minutes", 60);
const SHELLS = option("--shells", 12);
const SAMPLE_MS = 10_000;
const RELOAD_MS = 30_000;

function sample(pid, startedAt) {
  const status = fs.readFileSync(`/proc/${pid}/status`, "utf8");
  const field = (name) =>
    Number(new RegExp(`^${name}:\\s+(\\d+)`, "m").exec(status)[1]);
  return {
    minute: +((Date.now() - startedAt) / 60_000).toFixed(2),
    rss_mib: +(field("VmRSS") / 1024).toFixed(1),
    fds: fs.readdirSync(`/proc/${pid}/fd`).length,
    threads: field("Threads"),
    load: load(),
  };
}

const w = await openBareWorkbench();
const samples = [];
try {
  await w.evaluate(async (shells) => {
    const b = window.__nuvrelBench;
    for (let i = 0; i < shells; i++) {
      const id = await b.openTerminal();
      b.terms[id].input(
        "while :; do seq 1 $((RANDOM * 8)); sleep $((RANDOM % 5)); done\r",
        true,
      );
    }
  }, SHELLS);
  const startedAt = Date.now();
  const end = startedAt + MINUTES * 60_000;
  let nextReload = startedAt + RELOAD_MS;
  let nextSample = startedAt;
  while (Date.now() < end) {
    const now = Date.now();
    if (now >= nextSample) {
      const s = sample(w.app.process.pid, startedAt);
      samples.push(s);
      console.log(JSON.stringify(s));
      nextSample += SAMPLE_MS;
    }
    if (now >= nextReload) {
      await w.navigate(w.app.url);
      nextReload += RELOAD_MS;
    }
    await new Promise((r) =>
      setTimeout(r, Math.max(0, Math.min(nextSample, nextReload) - Date.now())),
    );
  }
  const half = samples.filter((s) => s.minute >= MINUTES / 2);
  const growth = (f) => +(f(half[half.length - 1]) - f(half[0])).toFixed(1);
  console.log(
    JSON.stringify({
      minutes: MINUTES,
      shells: SHELLS,
      rss_mib_first: samples[0]?.rss_mib,
      rss_mib_last: samples[samples.length - 1]?.rss_mib,
      second_half_growth: {
        rss_mib: growth((s) => s.rss_mib),
        fds: growth((s) => s.fds),
        threads: growth((s) => s.threads),
      },
      goal: "flat after the first 10 minutes (<= 2 MiB over the last 30)",
    }),
  );
} finally {
  await w.close();
}
