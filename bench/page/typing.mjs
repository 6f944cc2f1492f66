// What typing feels like in the page, in headless Chromium against `nuvrel --serve` (driven over
// a bare DevTools pipe, as a user's browser runs: see bare-chromium.mjs): real keys (the
// browser's own key events) until their echo is parsed by the page's emulator.
//   - echo: 100 keys into `cat -u` on a raw terminal, three runs;   goal median <= 8 ms, p99 <= 40 ms
//   - during a flood: 10 keys while `yes` runs;                     goal median <= 250 ms
//   - Ctrl+C in `seq 1 100000000`, five times, until the prompt;    goal <= 1 s
//
//   cd ui && NUVREL_BIN=../build/ci/app/nuvrel ../scripts/with-test-services \
//     node ../bench/page/typing.mjs
import { openBareWorkbench } from "./bare-chromium.mjs";
import { load } from "./measured-page.mjs";

const loadBefore = load();
const w = await openBareWorkbench();
try {
  const result = await w.evaluate(async () => {
    const b = window.__nuvrelBench;
    const press = (key) => window.__benchPress(key);
    const id = await b.openTerminal();
    const echo = [];
    for (let run = 0; run < 3; run++)
      echo.push(await b.keystrokeEcho(id, 100, press));
    // A missed deadline is a figure too: reported, and the next part still runs.
    const failed = (e) => ({ error: String(e?.message ?? e) });
    const flood = await b.typingDuringFlood(id, 10, press).catch(failed);
    if (flood.error) {
      await press("Control+c");
      await b.run(id, "clear");
    }
    const interrupt = await b.interruptFlood(id, 5, press).catch(failed);
    return { echo, flood, interrupt };
  });
  const medianOf = (xs) =>
    [...xs].sort((a, b) => a - b)[Math.floor((xs.length - 1) / 2)];
  console.log(
    JSON.stringify(
      {
        where: "headless Chromium (bare DevTools pipe), serve mode",
        load_before: loadBefore,
        load_after: load(),
        key_echo: {
          runs: result.echo,
          median_ms: medianOf(result.echo.map((r) => r.median_ms)),
          p99_ms: medianOf(result.echo.map((r) => r.p99_ms)),
          goal: "median <= 8 ms, p99 <= 40 ms",
        },
        key_during_yes: { ...result.flood, goal: "echo median <= 250 ms" },
        ctrl_c_in_seq: { ...result.interrupt, goal: "<= 1000 ms" },
      },
      null,
      2,
    ),
  );
} finally {
  await w.close();
}
