// Figures of the interface, not a test: the embedded size (each file Brotli-compressed as the
// build embeds it), and the history pane with 10,000 dictations: its first render after the
// click, and the frames it drops while scrolled end to end. Usage: node tests/bench/history_bench.mjs
import { readdirSync, readFileSync, statSync } from "node:fs";
import { join } from "node:path";
import { brotliCompressSync, constants } from "node:zlib";
import { startHarness } from "../browser/harness.mjs";

const h = await startHarness();
const dist = process.env.VELTO_WEB_DIST;
if (dist) {
  let raw = 0;
  let packed = 0;
  for (const f of readdirSync(dist)) {
    const data = readFileSync(join(dist, f));
    if (!statSync(join(dist, f)).isFile()) continue;
    raw += data.length;
    packed += brotliCompressSync(data, { params: { [constants.BROTLI_PARAM_QUALITY]: 11, [constants.BROTLI_PARAM_LGWIN]: 22 } }).length;
  }
  console.log(`embedded interface: ${raw} bytes, ${packed} bytes compressed`);
}

const runs = [];
const drops = [];
for (let i = 0; i < 5; i++) {
  const page = await h.open({ traces: 10_000 });
  await page.locator("[data-testid=nav-dictation_history]").waitFor();
  // As a person would: the window has been open a moment before the click.
  await page.waitForTimeout(1000);
  const ms = await page.evaluate(async () => {
    const t0 = performance.now();
    document.querySelector("[data-testid=nav-dictation_history]").click();
    await new Promise((resolve) => {
      const seen = new MutationObserver(() => document.querySelector(".history-row") && (seen.disconnect(), resolve()));
      seen.observe(document.body, { childList: true, subtree: true });
    });
    const inDom = performance.now() - t0;
    // The frame that shows the rows.
    await new Promise((r) => requestAnimationFrame(() => setTimeout(r, 0)));
    return [inDom, performance.now() - t0];
  });
  runs.push(ms);
  const rows = await page.locator(".history-row").count();
  const dropped = await page.evaluate(async () => {
    const list = document.querySelector("[data-testid=history-list]");
    const frames = [];
    let last = performance.now();
    const step = list.scrollHeight / 240;
    for (let f = 0; f < 240; f++) {
      list.scrollTop += step;
      await new Promise((r) => requestAnimationFrame(r));
      const now = performance.now();
      frames.push(now - last);
      last = now;
    }
    return frames.filter((d) => d > 1000 / 60 * 1.5).length;
  });
  drops.push(dropped);
  if (i === 0) console.log(`rows drawn of 10000: ${rows}`);
  await page.context().close();
}
const painted = runs.map((r) => r[1]).sort((a, b) => a - b);
const inDom = runs.map((r) => r[0]).sort((a, b) => a - b);
console.log(`history pane, 10000 entries, first render: rows in the page after median ${inDom[2].toFixed(1)} ms, painted after median ${painted[2].toFixed(1)} ms (worst ${painted[4].toFixed(1)} ms)`);
console.log(`history pane scrolled end to end in 240 frames: dropped frames per run ${drops.join(", ")}`);
await h.close();
