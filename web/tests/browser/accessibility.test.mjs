// Each pane for people who use a keyboard or a screen reader, in a real browser against the core
// host: axe-core finds no serious or critical violation in either colour scheme; every control
// of every pane is reached with Tab alone, each showing where the focus is, and nothing answers
// only a pointer; and the panes' controls are operated with the keyboard alone, reaching the core
// as their clicks do.
import { test } from "node:test";
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import { createRequire } from "node:module";
import { harnessForFile } from "./harness.mjs";
import { seed } from "./seed.mjs";

const axeSource = readFileSync(createRequire(import.meta.url).resolve("axe-core/axe.min.js"), "utf8");

let s;
// A telemetry collector of the user's own (nothing listens there), so that Privacy has its switch.
const h = harnessForFile(async (harness) => {
  s = await seed(harness.host);
}, ["--telemetry-endpoint", "http://127.0.0.1:9"]);

// Every pane the sidebar offers, as the page lists them.
const sidebarPanes = (page) => page.$$eval("[data-testid^=nav-]", (links) => links.map((a) => a.dataset.testid.slice("nav-".length)));

// The serious and critical violations axe-core finds in the page as it stands.
async function axeViolations(page) {
  if (!(await page.evaluate(() => typeof window.axe === "object"))) await page.evaluate(axeSource);
  return page.evaluate(async () => {
    const r = await window.axe.run(document, { resultTypes: ["violations"] });
    return r.violations
      .filter((v) => v.impact === "serious" || v.impact === "critical")
      .map((v) => `${v.id} (${v.impact}): ${v.help} — ${v.nodes.slice(0, 3).map((n) => n.target.join(" ")).join(", ")}`);
  });
}

test("axe-core finds no serious or critical violation in any pane, light or dark", async () => {
  const found = [];
  for (const scheme of ["light", "dark"]) {
    const page = await h.open({ scheme, bypassCSP: true });
    const panes = await sidebarPanes(page);
    assert.ok(panes.length >= 15, `the sidebar lists ${panes}`);
    for (const pane of panes) {
      await h.reopen(page, pane);
      for (const v of await axeViolations(page)) found.push(`${scheme} ${pane}: ${v}`);
    }
    // A dialog over a pane.
    await h.reopen(page, "settings_about");
    await page.getByRole("button", { name: "What's new" }).click();
    await page.getByRole("dialog").waitFor();
    for (const v of await axeViolations(page)) found.push(`${scheme} what's new: ${v}`);
    await page.context().close();
  }
  assert.deepEqual(found, []);
});

// Everything in the page a user could operate, each with a key of its own, and what answers a
// pointer but not the keyboard.
const controlsInPage = (page) =>
  page.evaluate(() => {
    const key = (e) => {
      const parts = [];
      for (let n = e; n && n !== document.body; n = n.parentElement) parts.unshift(`${n.tagName}:${[...n.parentElement.children].indexOf(n)}`);
      return parts.join("/");
    };
    const shown = (e) => {
      const r = e.getBoundingClientRect();
      const st = getComputedStyle(e);
      return r.width > 0 && r.height > 0 && st.visibility !== "hidden" && !e.closest("[inert],[aria-hidden=true]");
    };
    const operable = [...document.querySelectorAll("button, a[href], input, select, textarea, summary, [tabindex], [role=button], [role=switch], [role=tab], [role=option]")]
      .filter((e) => shown(e) && !e.disabled && e.tabIndex >= 0 && !(e.type === "radio" && !e.checked && document.querySelector(`input[type=radio][name="${e.name}"]:checked`)));
    const pointerOnly = [...document.querySelectorAll("body *")]
      .filter((e) => shown(e) && getComputedStyle(e).cursor === "pointer" && e.tabIndex < 0 && !e.closest("button, a[href], label, summary, [tabindex]:not([tabindex='-1'])") && !e.querySelector("input, button"))
      .map((e) => e.outerHTML.slice(0, 100));
    return { operable: operable.map(key), pointerOnly };
  });

// The page's controls once they have stood unchanged for a fifth of a second: Home asks again
// for what its list says when the settings first arrive, and draws the list anew from each reply.
async function settledControls(page) {
  let last = await controlsInPage(page);
  for (let i = 0; i < 50; i++) {
    await page.waitForTimeout(200);
    const now = await controlsInPage(page);
    if (now.operable.join("\n") === last.operable.join("\n")) return now;
    last = now;
  }
  return last;
}

// The focused element's key, and whether the focus shows: an outline or a ring drawn for it.
const focused = (page) =>
  page.evaluate(() => {
    const e = document.activeElement;
    if (!e || e === document.body) return null;
    const parts = [];
    for (let n = e; n && n !== document.body; n = n.parentElement) parts.unshift(`${n.tagName}:${[...n.parentElement.children].indexOf(n)}`);
    const st = getComputedStyle(e);
    const ring = (st.outlineStyle !== "none" && parseFloat(st.outlineWidth) > 0) || (st.boxShadow && st.boxShadow !== "none");
    return { key: parts.join("/"), visible: ring, html: e.outerHTML.slice(0, 100) };
  });

test("every control of every pane is reached with Tab alone, with the focus shown, and none answers only a pointer", async () => {
  const page = await h.open();
  const problems = [];
  const panes = await sidebarPanes(page);
  for (const pane of panes) {
    await h.reopen(page, pane);
    // The pane moves the focus to its heading once it has drawn, which may come after its replies
    // (a frame later, or a tenth of a second in a page not drawn): a walk started before would
    // be pulled back to the heading halfway through the sidebar and end its round early.
    await h.until(page, () => document.activeElement?.id === "pane-title");
    // A pane whose controls change under the walk (a list read again as another reply comes in)
    // is walked again, up to three times, so that the walk judges the controls it went through.
    let found = [];
    for (let attempt = 0; attempt < 3; attempt++) {
      const { operable, pointerOnly } = await settledControls(page);
      found = pointerOnly.map((p) => `${pane}: answers only a pointer: ${p}`);
      const reached = new Set();
      let first = null;
      for (let i = 0; i < 400; i++) {
        await page.keyboard.press("Tab");
        const f = await focused(page);
        if (!f) continue;
        if (f.key === first) break;
        first ??= f.key;
        reached.add(f.key);
        if (!f.visible) found.push(`${pane}: the focus does not show on ${f.html}`);
      }
      for (const k of operable) if (!reached.has(k)) found.push(`${pane}: Tab never reaches ${k}`);
      // The sidebar's panes and the pane's own controls at the least.
      if (reached.size < panes.length + 1) found.push(`${pane}: Tab reached only ${reached.size} controls`);
      const after = await controlsInPage(page);
      if (after.operable.join("\n") === operable.join("\n")) break;
    }
    problems.push(...found);
  }
  assert.deepEqual(problems, []);
  await page.context().close();
});

// Moves the focus with Tab until an element matching `selector` (and holding `text`) has it.
async function tabTo(page, selector, text = "") {
  for (let i = 0; i < 400; i++) {
    await page.keyboard.press("Tab");
    const there = await page.evaluate(([sel, t]) => {
      const e = document.activeElement;
      return !!e && e.matches(sel) && (e.textContent ?? "").includes(t);
    }, [selector, text]);
    if (there) return;
  }
  throw new Error(`Tab never reached ${selector} ${text}`);
}
// Picks the option `value` of the focused list with the arrow keys: down to the last, then up.
async function arrowTo(page, value) {
  const now = () => page.evaluate(() => document.activeElement.value);
  for (const key of ["ArrowDown", "ArrowUp"]) {
    for (let i = 0; i < 40; i++) {
      const before = await now();
      if (before === value) return;
      await page.keyboard.press(key);
      // The list shows what the core stored: the new choice once its command has answered.
      let moved = false;
      for (let t = 0; t < 60 && !moved; t++) {
        moved = (await now()) !== before;
        if (!moved) await new Promise((r) => setTimeout(r, 50));
      }
      if (!moved) break;
    }
  }
  if ((await now()) !== value) throw new Error(`the arrow keys never chose ${value}`);
}

// [pane, what to do with the keyboard, command, arguments it must carry]
const keyboardControls = () => [
  ["settings_general", async (p) => { await tabTo(p, "[data-testid=launch-at-login]"); await p.keyboard.press("Space"); }, "set_launch_at_login", { enabled: false }],
  ["settings_general", async (p) => { await tabTo(p, "[data-testid=user-name]"); await p.keyboard.press("Control+A"); await p.keyboard.type("Anna"); await p.keyboard.press("Enter"); }, "set_user_name", { name: "Anna" }],
  ["settings_privacy", async (p) => { await tabTo(p, "[data-testid=telemetry]"); await p.keyboard.press("Space"); }, "set_telemetry_enabled", { enabled: false }],
  ["dictation_settings", async (p) => { await tabTo(p, "[data-testid=cleanup-mode]"); await arrowTo(p, "off"); }, "set_cleanup_mode", { mode: "off" }],
  ["dictation_words", async (p) => { await tabTo(p, "[aria-label='Remove jay son']"); await p.keyboard.press("Enter"); }, "remove_vocabulary_entry", { spoken: "jay son" }],
  ["meetings_settings", async (p) => { await tabTo(p, "[data-testid=retention]"); await arrowTo(p, "ninety_days"); }, "set_meeting_audio_retention", { retention: "ninety_days" }],
  ["meetings_recorder", async (p) => { await tabTo(p, "[data-testid=test-levels]"); await p.keyboard.press("Enter"); }, "test_meeting_levels", {}],
  ["settings_devices", async (p) => { await tabTo(p, "[data-testid=input-devices] button", "Use now"); await p.keyboard.press("Enter"); }, "use_input_device_now", null],
  ["settings_models", async (p) => { await tabTo(p, "input[name=asr]:checked"); await p.keyboard.press("ArrowDown"); }, "set_asr_model", null],
  ["settings_integrations", async (p) => { await tabTo(p, "[data-testid=assistant-access]"); await arrowTo(p, "read_only"); }, "set_meeting_assistant_access", { access: "read_only" }],
  ["dictation_history", async (p) => { await tabTo(p, "[data-testid=history-list]"); await p.keyboard.press("ArrowDown"); await tabTo(p, "button", "Export a report"); await p.keyboard.press("Enter"); }, "export_repro_bundle", null],
  ["settings_about", async (p) => { await tabTo(p, "[data-testid=check-updates]"); await p.keyboard.press("Enter"); }, "check_for_updates", {}],
];

test("the panes' controls are operated with the keyboard alone", async () => {
  const page = await h.open();
  for (const [pane, act, cmd, args] of keyboardControls()) {
    await h.reopen(page, pane);
    const before = (await h.calls()).length;
    await act(page);
    await h.called(cmd, before);
    if (args) assert.deepEqual((await h.lastCall(cmd)).args, args, `${pane}: ${cmd}`);
  }
  // The sidebar too: a pane is opened by Tab and Enter.
  await h.reopen(page, "home");
  await tabTo(page, "[data-testid=nav-meetings_voices]");
  await page.keyboard.press("Enter");
  await page.getByText("Marta").first().waitFor();
  assert.ok(s.marta);
  await page.context().close();
});
