// Figures of the interface, not a test: the embedded size (each file Brotli-compressed as the
// build embeds it), and the history pane with 10,000 dictations put in: its first render after the
// click, and the frames Chromium's own trace reports dropped while the list is scrolled end to
// end, once by the wheel (as a person scrolls) and once by the page itself jumping every frame.
// Usage: VELTO_WEB_DIST=<build>/app/web-dist node tests/bench/history_bench.mjs
// Pinned to two cores, as a busy machine would leave it: taskset -c 0,1 node tests/bench/...
// VELTO_BENCH_CPU_SLOWDOWN=4 also slows the page's processor by that factor.
import { readdirSync, readFileSync, statSync } from "node:fs";
import { join } from "node:path";
import { brotliCompressSync, constants } from "node:zlib";
import { startHarness } from "../browser/harness.mjs";

const RUNS = 5;
const slowdown = Number(process.env.VELTO_BENCH_CPU_SLOWDOWN ?? 1);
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

// Chromium's frame reports while `fn` runs, by their state: presented all, presented partial
// (a part of the frame, often another frame source's, had no update), dropped.
async function traced(page, fn) {
  const cdp = await page.context().newCDPSession(page);
  if (slowdown > 1) await cdp.send("Emulation.setCPUThrottlingRate", { rate: slowdown });
  const events = [];
  cdp.on("Tracing.dataCollected", (e) => events.push(...e.value));
  const complete = new Promise((r) => cdp.once("Tracing.tracingComplete", r));
  await cdp.send("Tracing.start", { traceConfig: { includedCategories: ["cc", "benchmark", "disabled-by-default-devtools.timeline.frame"] } });
  const extra = await fn();
  await cdp.send("Tracing.end");
  await complete;
  const n = { STATE_PRESENTED_ALL: 0, STATE_PRESENTED_PARTIAL: 0, STATE_DROPPED: 0 };
  for (const e of events) {
    const state = e.name === "PipelineReporter" && e.ph === "b" ? e.args?.frame_reporter?.state : null;
    if (state in n) n[state]++;
  }
  return { whole: n.STATE_PRESENTED_ALL, partial: n.STATE_PRESENTED_PARTIAL, dropped: n.STATE_DROPPED, ...extra };
}

// The gaps between animation frames longer than one and a half frames, seen by the page.
const rafGaps = () =>
  `(() => { window.__gaps = []; let last = performance.now(); const tick = (t) => { if (t - last > 1000 / 60 * 1.5) window.__gaps.push(t - last); last = t; if (!window.__stop) requestAnimationFrame(tick); }; requestAnimationFrame(tick); })()`;

const runs = [];
const wheel = [];
const jump = [];
// Put in once, before the runs.
const ASKED = 10_000;
await h.host.call("dictations", { count: ASKED });
// What the pane holds, as it says it ("N dictations"), and how far its list scrolls: the
// figures are of that list, whatever was put in.
let held = null;
let scrollable = null;
let rowHeight = null;
for (let i = 0; i < RUNS; i++) {
  const page = await h.open();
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
    // The frame that shows the rows: a message posted from its animation frame arrives once
    // that frame is drawn.
    await new Promise((r) => requestAnimationFrame(() => {
      const ch = new MessageChannel();
      ch.port1.onmessage = r;
      ch.port2.postMessage(0);
    }));
    return [inDom, performance.now() - t0];
  });
  runs.push(ms);
  const list = page.locator("[data-testid=history-list]");
  if (i === 0) {
    held = Number((await page.getByText(/^\d+ dictations$/).textContent()).split(" ")[0]);
    scrollable = await list.evaluate((e) => e.scrollHeight - e.clientHeight);
    rowHeight = await page.locator(".history-row").first().evaluate((e) => e.getBoundingClientRect().height);
    if (held !== ASKED) console.log(`the history pane holds ${held} of the ${ASKED} dictations put in: the figures below are of ${held}`);
    console.log(`rows drawn of ${held}: ${await page.locator(".history-row").count()}`);
  }
  const box = await list.boundingBox();
  await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
  // The wheel, 200 notches of 3 rows as fast as they come: a few seconds of brisk scrolling.
  wheel.push(
    await traced(page, async () => {
      await page.evaluate(rafGaps());
      for (let n = 0; n < 200; n++) await page.mouse.wheel(0, 192);
      // Smooth scrolling runs on after the last notch: it has ended once the top holds still for
      // a few frames (10 s at most).
      await list.evaluate(
        (el) =>
          new Promise((resolve) => {
            let last = el.scrollTop;
            let still = 0;
            let frames = 0;
            const look = () => {
              still = el.scrollTop === last ? still + 1 : 0;
              last = el.scrollTop;
              if (still >= 5 || ++frames >= 600) resolve();
              else requestAnimationFrame(look);
            };
            requestAnimationFrame(look);
          }),
      );
      const gaps = await page.evaluate(() => ((window.__stop = true), window.__gaps.length));
      const top = await list.evaluate((e) => e.scrollTop);
      return { gaps, top };
    }),
  );
  // The page jumps from end to start in 240 frames: every frame shows all new rows.
  jump.push(
    await traced(page, () =>
      list.evaluate(async (el) => {
        let gaps = 0;
        let last = performance.now();
        const step = el.scrollTop / 240;
        for (let f = 0; f < 240; f++) {
          el.scrollTop -= step;
          await new Promise((r) => requestAnimationFrame(r));
          const now = performance.now();
          if (now - last > (1000 / 60) * 1.5) gaps++;
          last = now;
        }
        return { gaps };
      }),
    ),
  );
  await page.context().close();
}
const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const painted = runs.map((r) => r[1]);
console.log(
  `history pane, ${held} entries, first render: rows in the page after median ${median(runs.map((r) => r[0])).toFixed(1)} ms, painted after median ${median(painted).toFixed(1)} ms (worst ${Math.max(...painted).toFixed(1)} ms)`,
);
const show = (name, xs) =>
  console.log(
    `${name}: Chromium's trace, per run, frames presented all/presented partial/dropped: ${xs.map((x) => `${x.whole}/${x.partial}/${x.dropped}`).join(", ")}; ` +
      `animation-frame gaps over 25 ms: ${xs.map((x) => x.gaps).join(", ")}${slowdown > 1 ? ` (processor slowed ${slowdown}x)` : ""}`,
  );
show("scrolled by the wheel", wheel);
show(`scrolled by jumps of ${(scrollable / 240 / rowHeight).toPrecision(2)} rows a frame`, jump);
console.log(`wheel scrolling reached ${median(wheel.map((w) => w.top))} px of ${scrollable} px`);
await h.close();
