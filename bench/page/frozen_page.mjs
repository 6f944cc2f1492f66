// A second page that reads nothing (a frozen or throttled tab, here a page connection whose
// socket is never read) while a session floods in the first page, headless Chromium against
// `nuvrel --serve`. Three cases, alternating, three runs each: the first page alone; beside a
// frozen page that does not show the session; beside a frozen page that shows the same session.
// For each: the flood's rate into the first page's emulator, how long Ctrl+C takes to bring the
// prompt back, the program's resident memory (growth over its idle figure), and whether the
// frozen page still gets its replies afterwards. Goals: with either frozen page, the rate and
// the prompt as with the page alone; growth within 32 MiB, the prompt within 1 s, no page cut
// off.
//
//   cd ui && NUVREL_BIN=../build/ci/app/nuvrel ../scripts/with-test-services \
//     node ../bench/page/frozen_page.mjs [MiB of flood] [runs]
import fs from "node:fs";
import { openRawPage } from "../../ui/e2e/raw-page.mjs";
import { load, openMeasuredWorkbench } from "./measured-page.mjs";

const FLOOD_MIB = Number(process.argv[2] ?? 128);
const RUNS = Number(process.argv[3] ?? 3);
const MIB = 1024 * 1024;
const CASES = ["alone", "frozen_elsewhere", "frozen_watching"];
const loadBefore = load();
const w = await openMeasuredWorkbench({ keys: true });
const resident = () => {
  const status = fs.readFileSync(`/proc/${w.app.process.pid}/status`, "utf8");
  return Number(/^VmRSS:\s+(\d+) kB/m.exec(status)[1]) * 1024;
};
const median = (xs) =>
  [...xs].sort((a, b) => a - b)[Math.floor((xs.length - 1) / 2)];

// One flood in the first page, Ctrl+C, and the prompt: the shown rate and the prompt's time.
async function floodOnce(id) {
  return w.page.evaluate(
    async ({ id, bytes }) => {
      const b = window.__nuvrelBench;
      const s = b.state[id];
      const from = s.marks.length;
      const base = s.parsed;
      const t0 = performance.now();
      b.terms[id].input("seq 1 100000000\r", true);
      // Bounded: a flood held back by the frozen page shows as a low rate and no prompt.
      const floodEnd = performance.now() + 30_000;
      while (s.parsed - base < bytes && performance.now() < floodEnd)
        await new Promise((r) => setTimeout(r, 20));
      const shown = s.parsed - base;
      const seconds = (performance.now() - t0) / 1000;
      const k0 = performance.now();
      await window.__benchPress("Control+c");
      const promptEnd = performance.now() + 15_000;
      while (
        !s.marks.slice(from).some((m) => m.tag === "prompt") &&
        performance.now() < promptEnd
      )
        await new Promise((r) => setTimeout(r, 2));
      const prompt = s.marks.slice(from).find((m) => m.tag === "prompt");
      if (prompt) await b.run(id, "clear");
      return {
        mib_per_s: shown / 1048576 / seconds,
        prompt_ms: prompt ? prompt.t - k0 : null,
      };
    },
    { id, bytes: FLOOD_MIB * MIB },
  );
}

try {
  const id = await w.page.evaluate(() => window.__nuvrelBench.openTerminal());
  const idle = resident();
  const results = Object.fromEntries(
    CASES.map((c) => [
      c,
      { mib_per_s: [], prompt_ms: [], growth_mib: [], frozen_ok: [] },
    ]),
  );
  for (let run = 0; run < RUNS; run++) {
    // Each run starts with another case, so that none always meets a warmer emulator.
    for (let k = 0; k < CASES.length; k++) {
      const which = CASES[(run + k) % CASES.length];
      const frozen = which === "alone" ? null : await openRawPage(w.app);
      if (which === "frozen_watching")
        frozen.report({ output: "watch", session_id: id });
      frozen?.pause();
      let peak = resident();
      const sampler = setInterval(() => {
        peak = Math.max(peak, resident());
      }, 50);
      const r = await floodOnce(id);
      clearInterval(sampler);
      const out = results[which];
      out.mib_per_s.push(+r.mib_per_s.toFixed(1));
      out.prompt_ms.push(r.prompt_ms && Math.round(r.prompt_ms));
      out.growth_mib.push(+((peak - idle) / MIB).toFixed(1));
      if (frozen) {
        frozen.resume();
        const reply = await frozen.call("list_sessions");
        out.frozen_ok.push(!frozen.stats.closed && Array.isArray(reply.ok));
        frozen.close();
      }
    }
  }
  const summary = Object.fromEntries(
    CASES.map((c) => [
      c,
      {
        ...results[c],
        median_mib_per_s: median(results[c].mib_per_s),
        median_prompt_ms: median(results[c].prompt_ms),
        peak_growth_mib: Math.max(...results[c].growth_mib),
      },
    ]),
  );
  console.log(
    JSON.stringify(
      {
        where:
          "headless Chromium, serve mode, and a second page that reads nothing",
        load_before: loadBefore,
        load_after: load(),
        flood_mib: FLOOD_MIB,
        resident_idle_mib: +(idle / MIB).toFixed(1),
        ...summary,
        goals:
          "rate and prompt beside a frozen page as alone; growth <= 32 MiB, prompt <= 1000 ms, no page cut off",
      },
      null,
      2,
    ),
  );
} finally {
  await w.close();
}
