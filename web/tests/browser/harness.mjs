// Runs the built interface in Debian's Chromium against the stand-in bridge: a small static
// server with the program's own content policy, and one page per test.
import { build as viteBuild } from "vite";
import { build as esbuild } from "esbuild";
import { chromium } from "playwright-core";
import { createServer } from "node:http";
import { mkdtempSync, readFileSync, existsSync, mkdirSync } from "node:fs";
import { tmpdir } from "node:os";
import { extname, join, dirname, resolve } from "node:path";
import { fileURLToPath } from "node:url";
import { before, after } from "node:test";
import assert from "node:assert/strict";

const web = join(dirname(fileURLToPath(import.meta.url)), "../..");
// The program's policy for its pages (no inline script or style, nothing from elsewhere).
const CSP =
  "default-src 'self'; script-src 'self'; connect-src 'self'; style-src 'self' 'unsafe-inline'; style-src-attr 'unsafe-inline'; img-src 'self'; font-src 'self'; object-src 'none'; base-uri 'none'; frame-src 'none'; form-action 'none'";
const TYPES = { ".html": "text/html", ".js": "text/javascript", ".css": "text/css", ".svg": "image/svg+xml" };

export const shotsDir = process.env.VELTO_SCREENSHOT_DIR ?? join(web, "test-output");

export async function startHarness() {
  const dist = resolve(process.env.VELTO_WEB_DIST ?? mkdtempSync(join(tmpdir(), "velto-web-")));
  if (!process.env.VELTO_WEB_DIST || !existsSync(join(dist, "index.html"))) {
    await viteBuild({ root: web, configFile: join(web, "vite.config.ts"), logLevel: "warn", build: { outDir: dist, emptyOutDir: true } });
  }
  const fake = await esbuild({ entryPoints: [join(web, "src/dev/test_install.ts")], bundle: true, format: "iife", write: false, target: "es2020" });
  const fakeScript = fake.outputFiles[0].text;
  const server = createServer((req, res) => {
    const path = new URL(req.url, "http://x").pathname;
    const file = join(dist, path === "/" ? "index.html" : path);
    if (!file.startsWith(dist) || !existsSync(file)) {
      res.writeHead(404).end();
      return;
    }
    res.writeHead(200, { "Content-Type": TYPES[extname(file)] ?? "application/octet-stream", "Content-Security-Policy": CSP });
    res.end(readFileSync(file));
  });
  await new Promise((r) => server.listen(0, "127.0.0.1", r));
  const url = `http://127.0.0.1:${server.address().port}/`;
  const browser = await chromium.launch({
    executablePath: process.env.VELTO_CHROMIUM ?? "/usr/bin/chromium",
    headless: true,
    args: ["--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run", "--disable-background-networking", "--disable-component-update", "--disable-sync"],
  });
  mkdirSync(shotsDir, { recursive: true });
  const problems = [];

  // Waits until `fn` holds in the page. Not page.waitForFunction: its polling evaluates text,
  // which the page's policy refuses.
  async function until(page, fn, arg, timeout = 15_000) {
    const end = Date.now() + timeout;
    for (;;) {
      if (await page.evaluate(fn, arg)) return;
      if (Date.now() > end) throw new Error(`timed out waiting for ${fn}`);
      await new Promise((r) => setTimeout(r, 25));
    }
  }

  // A page of the interface; `setup` is {label, overrides, traces, hash, scheme}.
  async function open(setup = {}) {
    const context = await browser.newContext({ viewport: setup.viewport ?? { width: 1100, height: 760 }, colorScheme: setup.scheme ?? "light", reducedMotion: "reduce" });
    await context.addInitScript(`window.__veltoTest = ${JSON.stringify({ label: setup.label, overrides: setup.overrides, traces: setup.traces })};`);
    await context.addInitScript(fakeScript);
    const page = await context.newPage();
    page.on("console", (m) => m.type() === "error" && problems.push(m.text()));
    page.on("pageerror", (e) => problems.push(String(e)));
    await page.goto(url + (setup.hash ? `#${setup.hash}` : ""));
    await until(page, () => document.body.dataset.ready === "1");
    return page;
  }
  // The same page afresh at another pane: a new document, so a new stand-in bridge.
  let visits = 0;
  async function reopen(page, hash) {
    await page.goto(`${url}?visit=${++visits}#${hash}`);
    await until(page, () => document.body.dataset.ready === "1");
    await settled(page);
    return page;
  }
  // The pane has its replies: nothing says "Loading…" any more.
  const settled = (page) => until(page, () => document.querySelector("#pane-title") && !document.querySelector("[role=status].muted"));
  const calls = (page) => page.evaluate(() => window.__fake.calls);
  // A pane listens once it has drawn (its effects run after the first frame): an event sent
  // before then would be lost, so the send waits for a listener.
  const emit = async (page, event, payload) => {
    await until(page, (e) => window.__fake.listening(e) > 0, event);
    await page.evaluate(([e, p]) => window.__fake.emit(e, p), [event, payload]);
  };
  const failNext = (page, cmd, sentence) => page.evaluate(([c, s]) => window.__fake.failNext(c, s), [cmd, sentence]);
  const lastCall = async (page, cmd) => (await calls(page)).filter((c) => c.cmd === cmd).at(-1);

  return {
    url,
    open,
    reopen,
    until,
    settled,
    calls,
    emit,
    failNext,
    lastCall,
    problems,
    async close() {
      await browser.close();
      server.close();
    },
  };
}

// Controls a screen reader could not name.
export const unlabelled = (page) =>
  page.evaluate(() =>
    [...document.querySelectorAll("button, input, select, textarea, a[href], [role=switch], [role=listbox]")]
      .filter((e) => !(e.getAttribute("aria-label") || e.getAttribute("aria-labelledby") || (e.labels && e.labels.length) || (e.textContent ?? "").trim()))
      .map((e) => e.outerHTML.slice(0, 80)),
  );

// Selects from the start of `from[1]` in line `from[0]` to the end of `to[1]` in line `to[0]`,
// as a mouse would.
export const selectWords = (p, from, to = from) =>
  p.evaluate(([from, to]) => {
    const node = (id) => document.querySelector(`[data-line="${id}"]`).firstChild;
    const a = node(from[0]);
    const b = node(to[0]);
    const r = document.createRange();
    r.setStart(a, a.textContent.indexOf(from[1]));
    r.setEnd(b, b.textContent.indexOf(to[1]) + to[1].length);
    getSelection().removeAllRanges();
    getSelection().addRange(r);
    a.parentElement.dispatchEvent(new MouseEvent("mouseup", { bubbles: true }));
  }, [from, to]);


// One harness for a test file: started before its tests, closed after them, and no page of it
// may have logged an error.
export function harnessForFile() {
  let h;
  before(async () => {
    h = await startHarness();
  });
  after(async () => {
    await h?.close();
    assert.deepEqual(h?.problems ?? [], [], "the pages logged errors");
  });
  return new Proxy({}, { get: (_, key) => h[key] });
}
