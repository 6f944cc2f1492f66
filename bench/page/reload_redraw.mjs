// How soon full-screen programs look as they did before the page was loaded again: vim, htop
// and tmux in three terminals of the main page (headless Chromium against `nuvrel --serve`),
// the page reloaded, and the time from the reload until the page shows (its status bar) and
// until every program's screen matches what it showed before (nothing typed), each round
// polled every 25 ms. The figure is the median of the rounds. Goal: within 1 s.
//
//   cd ui && NUVREL_BIN=../build/ci/app/nuvrel ../scripts/with-test-services \
//     node ../bench/page/reload_redraw.mjs [rounds]
import {
  looks,
  startFullScreen,
  stopFullScreen,
} from "../../ui/e2e/full-screen-programs.mjs";
import { openWorkbench, waitFor } from "../../ui/e2e/workbench-page.mjs";
import { load } from "./measured-page.mjs";

const ROUNDS = Number(process.argv[2] ?? 5);
const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const loadBefore = load();
const w = await openWorkbench();
try {
  const ids = await startFullScreen(w);
  const before = await looks(w.page, ids);
  const names = Object.keys(before);
  const shown = [];
  const redrawn = [];
  const each = Object.fromEntries(names.map((n) => [n, []]));
  for (let round = 0; round < ROUNDS; round++) {
    const t0 = Date.now();
    await w.page.reload();
    await w.page.waitForSelector("[data-status-bar]");
    shown.push(Date.now() - t0);
    const pending = new Set(names);
    await waitFor(
      async () => {
        const now = await looks(w.page, ids);
        for (const n of [...pending]) {
          if (JSON.stringify(now[n]) !== JSON.stringify(before[n])) continue;
          pending.delete(n);
          each[n].push(Date.now() - t0);
        }
        return pending.size === 0;
      },
      "the programs as before the reload",
      30_000,
    );
    redrawn.push(Date.now() - t0);
  }
  console.log(
    JSON.stringify(
      {
        rounds: ROUNDS,
        page_shown_ms: { median: median(shown), each: shown },
        programs_as_before_ms: { median: median(redrawn), each: redrawn },
        by_program_median_ms: Object.fromEntries(names.map((n) => [n, median(each[n])])),
        goal_ms: 1000,
        load_before: loadBefore,
        load_after: load(),
      },
      null,
      2,
    ),
  );
} finally {
  stopFullScreen(w.app.home);
  await w.close();
}
