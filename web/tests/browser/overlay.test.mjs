// The overlay window in a real browser against the core host, through whole dictations made
// with the dictate shortcut against the fake microphone: each state the dictation flow sends,
// in the pill, at one size throughout. A core of its own, so that no other pane's changes (a
// device order, a cleanup route) shape these dictations.
import { test } from "node:test";
import assert from "node:assert/strict";
import { join } from "node:path";
import { harnessForFile, shotsDir } from "./harness.mjs";

const h = harnessForFile();

// An overlay page that listens to the dictation and notes each look of its pill.
const overlayPage = async (scheme = "light") => {
  const page = await h.open({ label: "overlay", scheme, viewport: { width: 400, height: 140 } });
  await h.listening(page, "dictation-state");
  await h.listening(page, "capture-level-tick");
  // What the pill showed, every time it changed.
  await page.evaluate(() => {
    window.seen = [];
    const pill = document.querySelector("#pill");
    const note = () => {
      const entry = { label: pill.querySelector(".pill-label").textContent, tone: [...pill.classList].find((c) => c.startsWith("tone-")), width: Math.round(pill.getBoundingClientRect().width), stage: document.querySelector(".overlay-root").dataset.stage };
      const last = window.seen.at(-1);
      if (!last || last.label !== entry.label || last.stage !== entry.stage) window.seen.push(entry);
    };
    new MutationObserver(note).observe(document.querySelector(".overlay-root"), { subtree: true, childList: true, characterData: true, attributes: true });
  });
  return page;
};
const press = async () => {
  await h.host.call("dictate", { key: "press" });
  await h.host.call("dictate", { key: "release" });
};
const label = (page, text) =>
  page.locator(".pill-label").getByText(text, { exact: true }).waitFor().catch(async (e) => {
    throw new Error(`${text} never showed: ${JSON.stringify(await page.evaluate(() => window.seen?.map((s) => s.label)))}: ${e.message}`);
  });

test("the overlay follows the dictation's states and keeps recording on request", async () => {
  for (const scheme of ["light", "dark"]) {
    const page = await overlayPage(scheme);
    const shot = (name) => page.screenshot({ path: join(shotsDir, `overlay-${name}-${scheme}.png`) });
    let after = (await h.host.call("events", {})).at(-1)?.seq ?? 0;
    await press();
    await label(page, "Listening");
    await h.eventually(async () => (await h.host.call("events", { after })).filter((e) => e.event === "capture-level-tick").length >= 10);
    await shot("recording");
    // Seconds without a signal: the pill counts down and offers to keep recording.
    await h.host.call("clock", { advanceMs: 9_000 });
    await label(page, "No mic signal");
    await shot("no-signal");
    const notice = (await h.host.call("events", { after })).filter((e) => e.event === "dictation-state" && e.payload.noSound).at(-1).payload.noSound;
    await page.getByRole("button", { name: "Keep recording" }).click();
    // The core took it: the notice is gone and the dictation still records.
    await h.until(page, () => document.querySelector(".pill-label").textContent === "Listening" && !document.querySelector(".pill-button"));
    assert.deepEqual((await h.lastCall("keep_recording")).args, { epoch: notice.epoch });
    await press();
    await label(page, "Done");
    await shot("delivered");
    // The keystroke refused: the text waits on the clipboard.
    await h.host.call("keys", { failing: 1 });
    await h.dictate();
    await label(page, "On the clipboard");
    await shot("clipboard");
    // Nowhere to put the text: it stays in the history.
    await h.host.call("clipboard", { failing: true });
    await h.dictate();
    await label(page, "Failed, text kept in history");
    await shot("failed");
    await h.host.call("clipboard", { failing: false });
    // A silent microphone.
    await h.host.call("sound", { sound: "silence" });
    await h.dictate(4);
    await label(page, "No speech heard");
    await shot("no-speech");
    await h.host.call("sound", { sound: "speech" });
    const seen = await page.evaluate(() => window.seen);
    const labels = seen.map((s) => s.label);
    for (const l of ["Listening", "No mic signal", "Transcribing", "Done", "On the clipboard", "Failed, text kept in history", "No speech heard"]) {
      assert.ok(labels.includes(l), `${l} never showed: ${labels.join(", ")}`);
    }
    // The pill keeps one size in every state: the window is cut to it when shown.
    assert.deepEqual([...new Set(seen.map((s) => s.width))].length, 1, JSON.stringify(seen));
    await page.context().close();
  }
});

test("the overlay follows a dictation's events as the dictation flow sends them", async () => {
  const page = await overlayPage();
  const start = (await h.host.call("events", {})).at(-1)?.seq ?? 0;
  const pill = () =>
    page.evaluate(() => {
      const p = document.querySelector("#pill");
      return { label: p.querySelector(".pill-label").textContent, tone: [...p.classList].find((c) => c.startsWith("tone-")), time: p.querySelector(".pill-time")?.textContent ?? null, stage: document.querySelector(".overlay-root").dataset.stage };
    });
  await press();
  // The hidden pill already reads "Listening" (its look before any dictation): wait for the stage.
  await h.until(page, () => document.querySelector(".overlay-root").dataset.stage === "recording");
  const recording = await pill();
  assert.deepEqual({ ...recording, time: undefined }, { label: "Listening", tone: "tone-recording", stage: "recording", time: undefined });
  assert.match(recording.time, /^0:0\d$/);
  assert.equal(await page.getByRole("button", { name: "Keep recording" }).count(), 0);
  // The microphone's levels move the bars.
  await h.until(page, () => Math.max(...[...document.querySelectorAll(".eq span")].map((b) => Number(b.style.getPropertyValue("--f") || 0))) > 0.7);
  // Long enough for the speech model to hear words.
  await h.eventually(async () => (await h.host.call("events", { after: start })).filter((e) => e.event === "capture-level-tick").length >= 30);
  await press();
  // The stages after it, then idle once the window hides: the pill keeps its last look.
  const stages = [];
  await h.until(page, () => window.seen.some((e) => e.stage === "idle")).catch(async (e) => {
    throw new Error(`${e.message}: ${JSON.stringify(await page.evaluate(() => window.seen))}`);
  });
  for (const e of await page.evaluate(() => window.seen)) stages.push([e.stage, e.label, e.tone]);
  // Cleanup on this computer cannot run without a local model server, so the dictation goes
  // straight from the words to their delivery and the pill never says "Cleaning up".
  assert.deepEqual(stages.filter(([stage]) => stage !== "recording"), [
    ["transcribing", "Transcribing", "tone-busy"],
    ["delivered", "Done", "tone-done"],
    ["idle", "Done", "tone-done"],
  ]);
  assert.equal((await pill()).time, null);
  await page.context().close();
  // A silent microphone holds every bar at its floor.
  await h.host.call("sound", { sound: "silence" });
  const quiet = await overlayPage();
  const after = (await h.host.call("events", {})).at(-1)?.seq ?? 0;
  await press();
  await label(quiet, "Listening");
  await h.eventually(async () => (await h.host.call("events", { after })).filter((e) => e.event === "capture-level-tick" && e.payload.isSilent).length >= 8);
  await h.until(quiet, () => [...document.querySelectorAll(".eq span")].every((b) => b.style.getPropertyValue("--f") === "0.08"));
  await press();
  await label(quiet, "No speech heard");
  await quiet.context().close();
  await h.host.call("sound", { sound: "speech" });
});
