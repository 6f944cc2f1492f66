// A second page that reads nothing (a frozen or throttled tab, here a page connection whose
// socket is never read) while a session it does not show floods in the first page, headless
// Chromium against `nuvrel --serve`: the program's resident memory (idle, peak, growth), how
// long Ctrl+C takes to bring the prompt back, and whether the frozen page still gets its
// replies afterwards. Goals: growth within 32 MiB, the prompt back within 1 s, no page cut off.
//
//   cd ui && NUVREL_BIN=../build/ci/app/nuvrel ../scripts/with-test-services \
//     node ../bench/page/frozen_page.mjs [MiB of flood]
import fs from "node:fs";
import { openRawPage } from "../../ui/e2e/raw-page.mjs";
import { load, openMeasuredWorkbench } from "./measured-page.mjs";

const FLOOD_MIB = Number(process.argv[2] ?? 256);
const MIB = 1024 * 1024;
const loadBefore = load();
const w = await openMeasuredWorkbench({ keys: true });
const resident = () => {
  const status = fs.readFileSync(`/proc/${w.app.process.pid}/status`, "utf8");
  return Number(/^VmRSS:\s+(\d+) kB/m.exec(status)[1]) * 1024;
};
try {
  const frozen = await openRawPage(w.app);
  frozen.pause();
  const id = await w.page.evaluate(() => window.__nuvrelBench.openTerminal());
  const idle = resident();
  let peak = idle;
  const sampler = setInterval(() => {
    peak = Math.max(peak, resident());
  }, 50);
  const t0 = Date.now();
  const result = await w.page.evaluate(
    async ({ id, bytes }) => {
      const b = window.__nuvrelBench;
      const s = b.state[id];
      const from = s.marks.length;
      const base = s.parsed;
      b.terms[id].input("seq 1 100000000\r", true);
      const end = performance.now() + 600_000;
      while (s.parsed - base < bytes && performance.now() < end)
        await new Promise((r) => setTimeout(r, 20));
      const shown = s.parsed - base;
      const k0 = performance.now();
      await window.__benchPress("Control+c");
      while (
        !s.marks.slice(from).some((m) => m.tag === "prompt") &&
        performance.now() < end
      )
        await new Promise((r) => setTimeout(r, 2));
      const prompt = s.marks.slice(from).find((m) => m.tag === "prompt");
      return { shown, prompt_ms: prompt ? prompt.t - k0 : null };
    },
    { id, bytes: FLOOD_MIB * MIB },
  );
  const seconds = (Date.now() - t0) / 1000;
  clearInterval(sampler);
  frozen.resume();
  const reply = await frozen.call("list_sessions");
  console.log(
    JSON.stringify(
      {
        where:
          "headless Chromium, serve mode, and a second page that reads nothing",
        load_before: loadBefore,
        load_after: load(),
        flood_shown_mib: +(result.shown / MIB).toFixed(1),
        flood_mib_per_s: +(result.shown / MIB / seconds).toFixed(1),
        resident_idle_mib: +(idle / MIB).toFixed(1),
        resident_peak_mib: +(peak / MIB).toFixed(1),
        growth_mib: +((peak - idle) / MIB).toFixed(1),
        prompt_after_ctrl_c_ms:
          result.prompt_ms && Math.round(result.prompt_ms),
        frozen_page_connected: !frozen.stats.closed && Array.isArray(reply.ok),
        frozen_page_output_bytes: frozen.stats.binaryBytes,
        goals: "growth <= 32 MiB, prompt <= 1000 ms, no page cut off",
      },
      null,
      2,
    ),
  );
  frozen.close();
} finally {
  await w.close();
}
