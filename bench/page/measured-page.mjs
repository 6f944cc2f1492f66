// What the page benchmarks share: the machine's load, and the workbench page opened with the
// measuring script (measure.js) loaded before the page's own, optionally with real keys.
import fs from "node:fs";
import path from "node:path";
import { openWorkbench } from "../../ui/e2e/workbench-page.mjs";

const measure = fs.readFileSync(
  path.join(import.meta.dirname, "measure.js"),
  "utf8",
);

export const load = () => fs.readFileSync("/proc/loadavg", "utf8").trim();

/** The workbench with `window.__nuvrelBench`; with `keys`, `window.__benchPress(key)` has the
 * browser type a real key. */
export const openMeasuredWorkbench = ({ keys = false } = {}) =>
  openWorkbench({
    beforeLoad: async (page) => {
      await page.addInitScript({ content: measure });
      if (keys)
        await page.exposeFunction("__benchPress", (key) =>
          page.keyboard.press(key),
        );
    },
  });
