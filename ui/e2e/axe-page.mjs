// axe-core on the page: its script is evaluated in the page (through the driver, so the page's
// own content policy does not stand in its way) and run over the document or one part of it.
//
//   assert.deepEqual(await axeFindings(page), []);
//   assert.deepEqual(await axeFindings(page, '[data-dialog="connect"]'), []);
import fs from 'node:fs';
import path from 'node:path';

const AXE = path.resolve(import.meta.dirname, '../node_modules/axe-core/axe.min.js');
let source;

/** The serious and critical findings on the page (or inside `selector`): "rule: element" lines. */
export async function axeFindings(page, selector = null) {
  if (!(await page.evaluate(() => 'axe' in window))) {
    source ??= fs.readFileSync(AXE, 'utf8');
    await page.evaluate(source);
  }
  const violations = await page.evaluate(async (sel) => {
    // A colour still moving to a new theme is no finding: let every transition that ends do so.
    const ending = document
      .getAnimations()
      .filter((a) => Number.isFinite(a.effect?.getComputedTiming().endTime ?? Infinity));
    await Promise.all(ending.map((a) => a.finished.catch(() => {})));
    const context = sel ? document.querySelector(sel) : document;
    const result = await window.axe.run(context, { resultTypes: ['violations'] });
    return result.violations.map((v) => ({
      id: v.id,
      impact: v.impact,
      targets: v.nodes.map(
        (n) => `${n.target.join(' ')} (${n.failureSummary.replace(/\s+/g, ' ')})`,
      ),
    }));
  }, selector);
  return violations
    .filter((v) => v.impact === 'serious' || v.impact === 'critical')
    .flatMap((v) => v.targets.map((t) => `${v.id}: ${t}`));
}
