// Runs the built interface in Debian's Chromium against the core host: the program's own core
// (its start-up, command bodies and event emitters over real stores in a folder of the host's
// own, with fakes only at the machine's edges) behind a loopback bridge. The host starts once
// per test file; a test changes the core's state through the host's own calls or the program's
// commands, never by writing a reply or an event.
import { build as viteBuild } from "vite";
import { chromium } from "playwright-core";
import { spawn } from "node:child_process";
import { mkdtempSync, existsSync, mkdirSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join, dirname, resolve } from "node:path";
import { fileURLToPath } from "node:url";
import { createInterface } from "node:readline";
import { before, after } from "node:test";
import assert from "node:assert/strict";

const web = join(dirname(fileURLToPath(import.meta.url)), "../..");
const repo = resolve(web, "..");

export const shotsDir = process.env.VELTO_SCREENSHOT_DIR ?? join(web, "test-output");

// The host of the tree the web tests run with (the sanitizer tree, as the test command builds it).
export function hostProgram() {
  const program = resolve(process.env.VELTO_CORE_HOST ?? join(repo, "build/asan/app/velto_core_host"));
  if (!existsSync(program)) throw new Error(`${program} is not built: scripts/build.sh asan velto_core_host`);
  return program;
}

// Starts a core host serving `dist`; resolves to {url, token, root, call, invoke, stop}.
export async function startHost(dist, extraArgs = []) {
  const child = spawn(hostProgram(), ["--web-dist", dist, ...extraArgs], { stdio: ["pipe", "pipe", "inherit"] });
  const lines = createInterface({ input: child.stdout });
  const ready = await new Promise((resolveReady, reject) => {
    child.once("exit", (code) => reject(new Error(`the core host ended with ${code} before it answered`)));
    lines.on("line", (line) => {
      if (line.startsWith("velto-core-host-ready ")) resolveReady(JSON.parse(line.slice("velto-core-host-ready ".length)));
    });
  });
  // Its log lines after the ready line are of no interest here.
  lines.on("line", () => {});
  const post = async (path, body) => {
    const r = await fetch(`${ready.url}${path}`, { method: "POST", headers: { "Content-Type": "application/json", "X-Velto-Token": ready.token, "X-Velto-Caller": "test" }, body: JSON.stringify(body ?? {}) });
    const answer = await r.json();
    if (!answer.ok) throw new Error(`${path}: ${answer.error}`);
    return answer.value;
  };
  return {
    ...ready,
    child,
    // A host call (host_controls.hpp): rows in the stores, the machine's edges, the tray's operations.
    call: (name, args) => post(`/__velto/host/${name}`, args),
    // A command, as a page of that window calls it; the reply, or a thrown failure sentence.
    invoke: (cmd, args, window = "main") => post("/__velto/invoke", { window, cmd, args: args ?? {} }),
    async stop() {
      const ended = new Promise((r) => child.once("exit", r));
      child.stdin.end();
      await ended;
    },
  };
}

// The build the program embeds when VELTO_WEB_DIST names it; else one of this run's, in a
// folder of its own that `startHarness` removes when it closes.
export async function builtDist() {
  const dist = resolve(process.env.VELTO_WEB_DIST ?? mkdtempSync(join(tmpdir(), "velto-web-")));
  if (!process.env.VELTO_WEB_DIST || !existsSync(join(dist, "index.html"))) {
    await viteBuild({ root: web, configFile: join(web, "vite.config.ts"), logLevel: "warn", build: { outDir: dist, emptyOutDir: true } });
  }
  return dist;
}

export const launchBrowser = () =>
  chromium.launch({
    executablePath: process.env.VELTO_CHROMIUM ?? "/usr/bin/chromium",
    headless: true,
    args: ["--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run", "--disable-background-networking", "--disable-component-update", "--disable-sync"],
  });

// `hostArgs`: the host's own flags (a download held, say) for a file whose tests need them.
export async function startHarness(hostArgs = []) {
  const dist = await builtDist();
  const host = await startHost(dist, hostArgs);
  const browser = await launchBrowser();
  mkdirSync(shotsDir, { recursive: true });
  const problems = [];

  // Waits until `fn` holds in the page. Not page.waitForFunction: its polling evaluates text,
  // which the page's policy refuses.
  async function until(page, fn, arg, timeout = 30_000) {
    const end = Date.now() + timeout;
    for (;;) {
      if (await page.evaluate(fn, arg)) return;
      if (Date.now() > end) throw new Error(`timed out waiting for ${fn}`);
      await new Promise((r) => setTimeout(r, 25));
    }
  }
  // Waits until `fn` (in node) gives a true value; that value.
  async function eventually(fn, timeout = 60_000) {
    const end = Date.now() + timeout;
    for (;;) {
      const v = await fn();
      if (v) return v;
      if (Date.now() > end) throw new Error(`timed out waiting for ${fn}`);
      await new Promise((r) => setTimeout(r, 50));
    }
  }

  const address = (setup, visit) => {
    const q = new URLSearchParams({ token: host.token });
    if (setup.label) q.set("label", setup.label);
    if (visit) q.set("visit", String(visit));
    return `${host.url}/?${q}${setup.hash ? `#${setup.hash}` : ""}`;
  };

  // A page of the interface; `setup` is {label, hash, scheme, viewport}.
  async function open(setup = {}) {
    // `bypassCSP` only for a test that puts a checker of its own into the page (axe-core).
    const context = await browser.newContext({ viewport: setup.viewport ?? { width: 1100, height: 760 }, colorScheme: setup.scheme ?? "light", reducedMotion: "reduce", bypassCSP: setup.bypassCSP ?? false });
    const page = await context.newPage();
    page.on("console", (m) => m.type() === "error" && problems.push(m.text()));
    page.on("pageerror", (e) => problems.push(String(e)));
    page.veltoSetup = setup;
    await page.goto(address(setup));
    await until(page, () => document.body.dataset.ready === "1");
    return page;
  }
  // The same page afresh at another pane: a new document.
  let visits = 0;
  async function reopen(page, hash) {
    await page.goto(address({ ...page.veltoSetup, hash }, ++visits));
    await until(page, () => document.body.dataset.ready === "1");
    await settled(page);
    return page;
  }
  // The pane has its replies: nothing says "Loading…" any more.
  const settled = (page) => until(page, () => document.querySelector("#pane-title") && !document.querySelector("[role=status].muted"));
  // A pane hears an event once its listen call reached the core: whatever a test makes the
  // core send, it does so after the page listens.
  const listening = async (page, event) => {
    const id = await page.evaluate(() => window.__veltoPage);
    return eventually(async () => (await host.call("listening", { event, page: id })).count >= 1);
  };
  // One dictation by the shortcut, as the user makes it: pressed to start, again to stop once
  // the overlay has shown `ticks` of the microphone's levels; resolves to the events it sent,
  // up to its end.
  async function dictate(ticks = 30) {
    const after = (await host.call("events", {})).at(-1)?.seq ?? 0;
    const press = async () => {
      await host.call("dictate", { key: "press" });
      await host.call("dictate", { key: "release" });
    };
    await press();
    await eventually(async () => (await host.call("events", { after })).filter((e) => e.event === "capture-level-tick").length >= ticks);
    await press();
    const final = ["delivered", "on_clipboard", "failed", "no_speech"];
    return eventually(async () => {
      const events = await host.call("events", { after });
      return events.some((e) => e.event === "dictation-state" && final.includes(e.payload.stage)) && events;
    });
  }
  // The calls the pages made, and the last one of a command.
  const calls = () => host.call("calls");
  const lastCall = async (cmd) => (await calls()).filter((c) => c.cmd === cmd).at(-1);
  const called = (cmd, after = 0) => eventually(async () => (await calls()).slice(after).some((c) => c.cmd === cmd));

  return {
    url: host.url,
    host,
    open,
    reopen,
    until,
    eventually,
    settled,
    listening,
    dictate,
    calls,
    lastCall,
    called,
    problems,
    async close() {
      await browser.close();
      await host.stop();
      if (!process.env.VELTO_WEB_DIST) rmSync(dist, { recursive: true, force: true });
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

// A screenshot of the whole page, the pane's scrolled part included: the window grows to the
// pane's height for the shot (a full-page shot stops at the window, since the pane scrolls).
export async function shotWhole(page, path) {
  const size = page.viewportSize();
  const tall = await page.evaluate(() => Math.max(document.documentElement.scrollHeight, document.querySelector(".pane")?.scrollHeight ?? 0));
  if (size && tall > size.height) await page.setViewportSize({ width: size.width, height: tall });
  try {
    await page.screenshot({ path, fullPage: true });
  } finally {
    if (size) await page.setViewportSize(size);
  }
}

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

// One harness for a test file: started before its tests (then `ready(h)` runs, which puts what
// the file's tests find in the core), closed after them, and no page of it may have logged an
// error.
export function harnessForFile(ready, hostArgs = []) {
  let h;
  before(async () => {
    h = await startHarness(hostArgs);
    if (ready) await ready(h);
  });
  after(async () => {
    await h?.close();
    assert.deepEqual(h?.problems ?? [], [], "the pages logged errors");
  });
  return new Proxy({}, { get: (_, key) => h[key] });
}
