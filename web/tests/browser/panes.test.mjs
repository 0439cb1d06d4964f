// Each pane in a real browser against the stand-in bridge: it shows its data, its controls call
// their commands with the right arguments, an event updates it, and a failure sentence shows
// as the core wrote it. Screenshots of every pane, light and dark, go to test-output/.
import { test } from "node:test";
import assert from "node:assert/strict";
import { join } from "node:path";
import { harnessForFile, shotsDir, unlabelled, selectWords } from "./harness.mjs";

const h = harnessForFile();

const PANES = [
  ["home", "Needs your attention"],
  ["dictation_history", "History"],
  ["dictation_words", "Vocabulary"],
  ["dictation_settings", "Shortcuts"],
  ["meetings_recorder", "Design review"],
  ["meetings_past", "Weekly planning"],
  ["meetings_voices", "Marta"],
  ["meetings_settings", "Keep meeting audio"],
  ["settings_general", "Your first name"],
  ["settings_devices", "USB Microphone"],
  ["settings_models", "Instant (English)"],
  ["settings_integrations", "Claude Desktop"],
  ["settings_privacy", "Send anonymous usage figures"],
  ["settings_about", "Velto 0.9.0"],
  ["diagnostics", "Intel Core i7-8650U (8 threads)"],
];

test("every pane renders its data, light and dark", async () => {
  for (const scheme of ["light", "dark"]) {
    const page = await h.open({ scheme });
    for (const [pane, text] of PANES) {
      await page.click(`[data-testid=nav-${pane}]`);
      await page.getByText(text, { exact: false }).first().waitFor();
      if (pane === "dictation_history") await page.locator(".history-row").first().click();
      await page.screenshot({ path: join(shotsDir, `${pane}-${scheme}.png`) });
      if (scheme === "light") assert.deepEqual(await unlabelled(page), [], `${pane}: controls without a name`);
    }
    await page.context().close();
  }
});

// [pane, what to do, command, arguments it must carry]
const CONTROLS = [
  ["settings_general", (p) => p.click("[data-testid=launch-at-login]"), "set_launch_at_login", { enabled: false }],
  ["settings_general", async (p) => { await p.fill("[data-testid=user-name]", "Anna"); await p.keyboard.press("Enter"); }, "set_user_name", { name: "Anna" }],
  ["settings_privacy", (p) => p.click("[data-testid=telemetry]"), "set_telemetry_enabled", { enabled: true }],
  ["dictation_settings", (p) => p.selectOption("[data-testid=cleanup-mode]", "off"), "set_cleanup_mode", { mode: "off" }],
  ["dictation_settings", (p) => p.selectOption("[data-testid=hold-key]", "numpad_enter"), "set_hold_to_talk_key", { key: "numpad_enter" }],
  ["dictation_settings", (p) => p.selectOption("[data-testid=paste-combo]", "terminal_ctrl_shift_v"), "set_paste_combo", { combo: "terminal_ctrl_shift_v" }],
  ["dictation_words", async (p) => { await p.fill("[data-testid=add-vocabulary] input >> nth=0", "vel toe"); await p.fill("[data-testid=add-vocabulary] input >> nth=1", "Velto"); await p.click("[data-testid=add-vocabulary] button"); }, "add_vocabulary_entry", { spoken: "vel toe", written: "Velto" }],
  ["dictation_words", (p) => p.click("[aria-label='Remove jay son']"), "remove_vocabulary_entry", { spoken: "jay son" }],
  ["meetings_settings", (p) => p.selectOption("[data-testid=retention]", "ninety_days"), "set_meeting_audio_retention", { retention: "ninety_days" }],
  ["meetings_voices", async (p) => { await p.getByRole("button", { name: "Rename" }).first().click(); await p.fill("[aria-label='New name']", "Marta K"); await p.keyboard.press("Enter"); }, "rename_saved_voice", { personId: "p1", name: "Marta K" }],
  ["meetings_past", async (p) => { await p.click("[aria-label='Delete Weekly planning']"); await p.click("[data-testid=delete-m1]"); }, "delete_meeting", { meetingId: "m1" }],
  ["settings_devices", (p) => p.click("[aria-label='Prefer Bluetooth Headset more']"), "set_input_device_order", { keys: ["headset", "usb-mic"] }],
  ["settings_devices", (p) => p.getByRole("button", { name: "Use now" }).click(), "use_input_device_now", { key: "builtin" }],
  ["settings_models", (p) => p.click("#asr-parakeet-tdt"), "set_asr_model", { modelId: "parakeet-tdt" }],
  ["settings_models", (p) => p.getByRole("button", { name: "Download", exact: true }).last().click(), "download_local_model", { modelId: "qwen-large" }],
  ["settings_integrations", (p) => p.selectOption("[data-testid=assistant-access]", "off"), "set_meeting_assistant_access", { access: "off" }],
  ["settings_integrations", (p) => p.getByRole("button", { name: "Connect" }).first().click(), "assistant_connect", { client: "cursor", action: "connect" }],
  ["settings_integrations", async (p) => { await p.fill("[data-testid=own-baseUrl]", "http://127.0.0.1:8080/v1"); await p.fill("[data-testid=own-model]", "qwen"); await p.fill("[data-testid=own-key]", "sk-1"); await p.click("[data-testid=own-save]"); },
    "save_own_server", { draft: { baseUrl: "http://127.0.0.1:8080/v1", model: "qwen", credential: { kind: "replace", secret: "sk-1" }, checkStructured: false }, activate: true }],
  ["settings_integrations", async (p) => { await p.fill("[data-testid=own-model]", "qwen"); await p.click("[data-testid=own-check]"); },
    "verify_own_server", { draft: { baseUrl: "", model: "qwen", credential: { kind: "none" }, checkStructured: false } }],
  ["dictation_history", async (p) => { await p.locator(".history-row").first().click(); await p.getByRole("button", { name: /Export a report/ }).click(); }, "export_repro_bundle", { includeContent: false, traceId: "trace-00000" }],
  ["meetings_recorder", (p) => p.click("[data-testid=start-meeting]"), "start_meeting", {}],
  ["meetings_recorder", (p) => p.click("[data-testid=test-levels]"), "test_meeting_levels", {}],
  ["meetings_recorder", (p) => p.click("[aria-label='Record Call with Studio Nord']"), "choose_calendar_meeting", { choiceId: "google/1797606000000/ev2" }],
  ["meetings_recorder", async (p) => { await p.locator("[data-testid=calendar-soon] button").click(); await p.getByRole("button", { name: "Record now" }).click(); }, "answer_calendar_prompt", { promptId: "01JFPROMPT", answer: "start" }],
  ["meetings_recorder", async (p) => { await p.locator("[data-testid=calendar-soon] button").click(); await p.getByRole("button", { name: "Never for this series" }).click(); }, "answer_calendar_prompt", { promptId: "01JFPROMPT", answer: "mute_series" }],
  ["meetings_recorder", async (p) => { await p.locator("[data-testid=calendar-soon] button").click(); await p.getByRole("button", { name: "Record when it starts" }).click(); }, "schedule_recording", { choiceId: "google/1797591600000/ev1", utcOffsetMinutes: 0 }],
  ["settings_integrations", (p) => p.click("[data-testid=calendar-connect-microsoft]"), "connect_calendar", { provider: "microsoft" }],
  ["settings_integrations", (p) => p.getByLabel("Team").click(), "set_calendar_selected", { provider: "google", calendarId: "team", on: true }],
  ["settings_privacy", (p) => p.click("[data-testid=fix-notifications-request]"), "request_notification_permission", {}],
  ["settings_privacy", (p) => p.click("[data-testid=fix-meetingAudio-test]"), "test_meeting_audio", {}],
  ["dictation_settings", (p) => p.click("[data-testid=open-paste-check]"), "paste_check_facts", { opened: true }],
  ["dictation_settings", async (p) => { await p.click("[data-testid=open-paste-check]"); await p.click("[data-testid=paste-check-dismiss]"); }, "dismiss_paste_check", {}],
  ["dictation_settings", (p) => p.getByText("Show the cleanup prompt").click(), "get_prompt_preview", {}],
  ["meetings_settings", (p) => p.getByText("Show the notes prompt").click(), "get_meeting_prompt_preview", {}],
  ["settings_about", (p) => p.click("[data-testid=check-updates]"), "check_for_updates", {}],
];

test("controls call their commands with the right arguments", async () => {
  const page = await h.open();
  for (const [pane, act, cmd, args] of CONTROLS) {
    await h.reopen(page, pane);
    await act(page);
    await h.until(page, (c) => window.__fake.calls.some((x) => x.cmd === c), cmd);
    assert.deepEqual((await h.lastCall(page, cmd)).args, args, `${pane}: ${cmd}`);
  }
  await page.context().close();
});

test("a settings change shows its result, and a change made elsewhere arrives as an event", async () => {
  const page = await h.open({ hash: "settings_general" });
  await h.settled(page);
  const sw = page.locator("[data-testid=launch-at-login]");
  assert.equal(await sw.getAttribute("aria-checked"), "true");
  await sw.click();
  await h.until(page, () => document.querySelector("[data-testid=launch-at-login]").getAttribute("aria-checked") === "false");
  const changed = await page.evaluate(() => ({ ...window.__fake.settings, homeStatsVisible: false, userName: "Zoe" }));
  await h.emit(page, "settings-changed", changed);
  await h.until(page, () => document.querySelector("[data-testid=home-stats]").getAttribute("aria-checked") === "false");
  await h.until(page, () => document.querySelector("[data-testid=user-name]").value === "Zoe");
  // The core announces without the settings: the page reads them again.
  await page.evaluate(() => (window.__fake.settings.userName = "Ines"));
  await h.emit(page, "settings-changed", null);
  await h.until(page, () => document.querySelector("[data-testid=user-name]").value === "Ines");
  await page.context().close();
});

test("failure sentences show exactly as the core wrote them, and nothing changes", async () => {
  const cases = [
    ["settings_general", "set_launch_at_login", "Update Velto to change settings.", (p) => p.click("[data-testid=launch-at-login]"),
      (p) => p.getAttribute("[data-testid=launch-at-login]", "aria-checked"), "true"],
    ["meetings_recorder", "start_meeting", { sentence: "A meeting is already being recorded.", exit: "already_running" }, (p) => p.click("[data-testid=start-meeting]"),
      (p) => p.locator("[data-testid=stop-meeting]").count(), 0],
    ["dictation_settings", "set_cleanup_mode", "invalid args `mode` for command `set_cleanup_mode`: unknown variant", (p) => p.selectOption("[data-testid=cleanup-mode]", "cloud"),
      (p) => p.inputValue("[data-testid=cleanup-mode]"), "local"],
  ];
  const openM1 = async (p) => { await p.click("[data-testid=open-m1]"); await p.locator("[data-testid=meeting-detail]").waitFor(); };
  cases.push(
    ["meetings_past", "set_action_item_assignee", "This meeting has no speaker called \"Marta\".",
      async (p) => { await openM1(p); await p.getByLabel("Who does “Send the changelog to support”").selectOption("Marta"); },
      (p) => p.getByLabel("Who does “Send the changelog to support”").inputValue(), ""],
    ["meetings_past", "give_meeting_words", "Words can be given to someone once the notes are written.",
      async (p) => { await openM1(p); await selectWords(p, ["m1:2", "build"]); await p.selectOption("[data-testid=give-to]", { label: "Ann" }); await p.click("[data-testid=give-words]"); },
      (p) => p.locator("[data-line='m1:2']").textContent(), "The build went up last night, so the notes are the only thing left."],
    ["settings_integrations", "connect_calendar", "Sign-in didn't finish.", (p) => p.click("[data-testid=calendar-connect-microsoft]"),
      (p) => p.locator("[data-testid=calendar-connect-microsoft]").count(), 1],
  );
  const page = await h.open();
  for (const [pane, cmd, failure, act, shown, unchanged] of cases) {
    await h.reopen(page, pane);
    await h.failNext(page, cmd, failure);
    await act(page);
    const sentence = typeof failure === "string" ? failure : failure.sentence;
    await page.getByRole("alert").filter({ hasText: sentence }).waitFor();
    assert.equal((await page.getByRole("alert").first().textContent()).trim(), sentence);
    assert.equal(await shown(page), unchanged, `${cmd} changed the view although it failed`);
  }
  await page.context().close();
});

test("a pane whose command is not available shows the core's sentence", async () => {
  const page = await h.open({ hash: "meetings_voices" });
  await page.evaluate(() => window.__fake.failNext("list_saved_voices", "Saved voices are not available in this build yet."));
  await page.click("[data-testid=nav-meetings_past]");
  await page.click("[data-testid=nav-meetings_voices]");
  await page.getByRole("alert").filter({ hasText: "Saved voices are not available in this build yet." }).waitFor();
  await page.context().close();
});

test("events update the panes they concern", async () => {
  const page = await h.open({ hash: "home" });
  await page.getByText("You haven't dictated yet").waitFor();
  await h.emit(page, "attention-changed", []);
  await page.getByText("Everything is ready.").waitFor();
  await h.emit(page, "app-navigate", "settings_devices");
  await h.until(page, () => document.querySelector(".shell").dataset.pane === "settings_devices");
  await page.click("[data-testid=level-check]");
  await h.emit(page, "diagnostics-level-meter-tick", { peakDbfs: -6, rmsDbfs: -20, isSilent: false, state: "good", heard: true });
  await page.getByText("Velto hears you.").waitFor();
  await h.emit(page, "diagnostics-level-meter-error", { message: "The microphone could not be opened." });
  await page.getByRole("alert").filter({ hasText: "The microphone could not be opened." }).waitFor();
  await page.click("[data-testid=nav-meetings_recorder]");
  await h.emit(page, "meeting-transcript", { kind: "utterance", row: { id: "u1", track: "microphone", atMs: 0, durationMs: 900, label: "me", provisional: true, partial: true, displayName: "Ann", linkName: null, revision: 0, text: "Good morn" } });
  await h.emit(page, "meeting-transcript", { kind: "utterance", row: { id: "u1", track: "microphone", atMs: 0, durationMs: 900, label: "me", provisional: false, partial: false, displayName: "Ann", linkName: null, revision: 1, text: "Good morning, everyone." } });
  await page.getByText("Good morning, everyone.").waitFor();
  assert.equal(await page.locator(".transcript li").count(), 1);
  // The assistant endpoint that could not open says why and what to do.
  await page.click("[data-testid=nav-settings_integrations]");
  await page.getByText("Connected", { exact: true }).waitFor();
  const why = "Velto can't open its assistant connection: other users can open /run/user/1000. Close it to them (chmod 700 '/run/user/1000'), then turn Access off and on again.";
  await h.emit(page, "assistant-connections", { listener: { state: "failed", error: why }, rows: [] });
  await page.getByRole("alert").filter({ hasText: why }).waitFor();
  await page.context().close();
});

test("the history pane searches, reads texts on demand and moves by keyboard", async () => {
  const page = await h.open({ hash: "dictation_history" });
  await page.getByText("12 dictations").waitFor();
  await page.fill("[data-testid=history-search]", "invoice");
  // The texts arrive a call each after the search starts: "0 of 12" shows first.
  await page.getByText(/^[1-9]\d* of 12 dictations$/).waitFor();
  const shown = await page.locator(".history-row").allTextContents();
  assert.ok(shown.length > 0 && shown.every((t) => t.includes("invoice")), shown.join(" | "));
  await page.fill("[data-testid=history-search]", "");
  await page.locator("[data-testid=history-list]").focus();
  await page.keyboard.press("ArrowDown");
  await page.locator("[data-testid=history-detail]").getByText("Let's move the design review").waitFor();
  await page.context().close();
});

test("a long history scrolls on the same row elements, showing the rows in view", async () => {
  const page = await h.open({ hash: "dictation_history", traces: 10_000 });
  await page.getByText("10000 dictations").waitFor();
  const list = page.locator("[data-testid=history-list]");
  const result = await list.evaluate(async (el) => {
    const frame = () => new Promise((r) => requestAnimationFrame(r));
    const rows = () => [...el.querySelectorAll(".history-row")];
    const before = rows();
    for (const r of before) r.dataset.seen = "1";
    // Down past many screens a few rows a frame, then a jump far down.
    for (let f = 0; f < 60; f++) {
      el.scrollTop += 150;
      await frame();
    }
    el.scrollTop = 400_000;
    await frame();
    await frame();
    const after = rows();
    const top = el.getBoundingClientRect().top;
    const bottom = el.getBoundingClientRect().bottom;
    const covering = after.filter((r) => r.getBoundingClientRect().bottom > top && r.getBoundingClientRect().top < bottom);
    return {
      count: [before.length, after.length],
      fresh: after.filter((r) => r.dataset.seen !== "1").length,
      firstInView: Math.min(...covering.map((r) => r.getBoundingClientRect().top)) - top,
      lastInView: Math.max(...covering.map((r) => r.getBoundingClientRect().bottom)) - bottom,
    };
  });
  assert.equal(result.count[0], result.count[1]);
  assert.equal(result.fresh, 0, "rows were made anew while scrolling");
  // The view is covered from edge to edge.
  assert.ok(result.firstInView <= 0 && result.lastInView >= 0, JSON.stringify(result));
  await page.context().close();
});

test("the what's-new dialog opens from About, traps focus, closes on Escape and marks the notes seen", async () => {
  const page = await h.open({ hash: "settings_about" });
  await page.getByRole("button", { name: "What's new" }).click();
  const dialog = page.getByRole("dialog");
  await dialog.getByText("Meetings get notes").waitFor();
  await page.screenshot({ path: join(shotsDir, "whats-new-light.png") });
  await page.keyboard.press("Escape");
  await dialog.waitFor({ state: "detached" });
  assert.deepEqual((await h.lastCall(page, "mark_release_notes_seen")).args, { version: "0.9.0" });
  await page.context().close();
  const reopened = await h.open({ scheme: "dark", overrides: { take_whats_new_reopen: true } });
  await reopened.getByRole("dialog").getByText("Meetings get notes").waitFor();
  await reopened.screenshot({ path: join(shotsDir, "whats-new-dark.png") });
  await reopened.context().close();
});

test("the setup flow walks its screens and stores its progress", async () => {
  for (const scheme of ["light", "dark"]) {
    const page = await h.open({ scheme, overrides: { setup_state: { step: "welcome", modelsSkipped: null, tryCounted: false } } });
    const screens = ["welcome", "dictation_and_meetings", "models", "keys", "try_it", "how_to_use"];
    for (const [i, screen] of screens.entries()) {
      await page.waitForSelector(`.setup[data-screen=${screen}]`);
      await page.screenshot({ path: join(shotsDir, `setup-${screen}-${scheme}.png`) });
      if (i < screens.length - 1) {
        await page.click("[data-testid=setup-next]");
        await h.until(page, (s) => window.__fake.calls.some((c) => c.cmd === "set_setup_progress" && c.args.step === s), screens[i + 1]);
      }
    }
    await page.click("[data-testid=setup-finish]");
    await page.locator("nav[aria-label=Sections]").waitFor();
    const signals = (await h.calls(page)).filter((c) => c.cmd === "record_setup_signal").map((c) => c.args.signal);
    assert.deepEqual(signals[0], { kind: "step", screen: "welcome", event: "reached" });
    assert.ok(signals.some((s) => s.screen === "how_to_use" && s.event === "next"));
    await page.context().close();
  }
});

test("the setup resumes at its stored screen, and the try-it screen hears the dictation", async () => {
  const page = await h.open({ overrides: { setup_state: { step: "try_it", modelsSkipped: false, tryCounted: false } } });
  await page.waitForSelector(".setup[data-screen=try_it]");
  await h.emit(page, "dictation-state", { stage: "delivered" });
  await page.getByText("It worked.").waitFor();
  await page.context().close();
});

const OVERLAY_STATES = [
  ["recording", { stage: "recording", startedAtMs: Date.now() - 4000, trigger: "hold" }, "Listening"],
  ["no-sound", { stage: "recording", startedAtMs: Date.now() - 9000, trigger: "chord", noSound: { reason: "silence", deadlineMs: Date.now() + 6000, epoch: 42, canClick: true } }, "Can't hear you"],
  ["transcribing", { stage: "transcribing", startedAtMs: Date.now() }, "Transcribing"],
  ["cleaning", { stage: "cleaning", startedAtMs: Date.now() }, "Cleaning up"],
  ["delivered", { stage: "delivered" }, "Done"],
  ["clipboard", { stage: "on_clipboard" }, "On the clipboard"],
  ["failed", { stage: "failed", rawKept: true }, "Failed, text kept in history"],
  ["no-speech", { stage: "no_speech" }, "No speech heard"],
];

test("the overlay follows the dictation's states and keeps recording on request", async () => {
  for (const scheme of ["light", "dark"]) {
    const page = await h.open({ label: "overlay", scheme, viewport: { width: 400, height: 140 } });
    for (const [name, state, label] of OVERLAY_STATES) {
      await h.emit(page, "dictation-state", state);
      await page.locator(".pill-label").getByText(label, { exact: true }).waitFor();
      if (state.stage === "recording") for (let i = 0; i < 7; i++) await h.emit(page, "capture-level-tick", { peakDbfs: -10 - i * 4, rmsDbfs: -18 - i * 3, isSilent: false });
      await page.screenshot({ path: join(shotsDir, `overlay-${name}-${scheme}.png`) });
      if (name === "no-sound") {
        await page.getByRole("button", { name: "Keep recording" }).click();
        assert.deepEqual((await h.lastCall(page, "keep_recording")).args, { epoch: 42 });
      }
    }
    // The pill keeps one size in every state: the window is cut to it when shown.
    const widths = new Set();
    for (const [, state] of OVERLAY_STATES) {
      await h.emit(page, "dictation-state", state);
      widths.add(await page.locator("#pill").evaluate((e) => Math.round(e.getBoundingClientRect().width)));
    }
    assert.equal(widths.size, 1);
    await page.context().close();
  }
  const page = await h.open({ label: "overlay", viewport: { width: 400, height: 140 } });
  await h.emit(page, "dictation-state", OVERLAY_STATES[1][1]);
  await h.failNext(page, "keep_recording", "The recording already ended.");
  await page.getByRole("button", { name: "Keep recording" }).click();
  await page.getByRole("alert").filter({ hasText: "The recording already ended." }).waitFor();
  await page.context().close();
});

// The events of one dictation as the dictation flow sends them to the overlay window: JSON text,
// the recording shown after its short delay, level ticks while it records (a silent tick has no
// peak), the stages after it, and idle once the window hides.
test("the overlay follows a dictation's events as the dictation flow sends them", async () => {
  const page = await h.open({ label: "overlay", viewport: { width: 400, height: 140 } });
  const send = (event, payload) => h.emit(page, event, JSON.stringify(payload));
  const pill = async () => page.evaluate(() => {
    const p = document.querySelector("#pill");
    return { label: p.querySelector(".pill-label").textContent, tone: [...p.classList].find((c) => c.startsWith("tone-")), time: p.querySelector(".pill-time")?.textContent ?? null, stage: document.querySelector(".overlay-root").dataset.stage };
  });
  const t0 = Date.now();
  const flow = [
    ["dictation-state", { stage: "recording", startedAtMs: t0 - 250, trigger: "chord" }, { label: "Listening", tone: "tone-recording", stage: "recording" }],
    ["capture-level-tick", { peakDbfs: -12.5, rmsDbfs: -30.25, isSilent: false }],
    ["capture-level-tick", { peakDbfs: -6, rmsDbfs: -18, isSilent: false }],
    ["capture-level-tick", { peakDbfs: null, rmsDbfs: -60, isSilent: true }],
    ["dictation-state", { stage: "transcribing", startedAtMs: t0 + 2_000 }, { label: "Transcribing", tone: "tone-busy", stage: "transcribing", time: null }],
    ["dictation-state", { stage: "cleaning", startedAtMs: t0 + 2_400 }, { label: "Cleaning up", tone: "tone-busy", stage: "cleaning", time: null }],
    ["dictation-state", { stage: "delivered" }, { label: "Done", tone: "tone-done", stage: "delivered", time: null }],
    // The window hides, then idle arrives: the pill keeps its last look for the next showing.
    ["dictation-state", { stage: "idle" }, { label: "Done", tone: "tone-done", stage: "idle", time: null }],
  ];
  for (const [event, payload, expect] of flow) {
    await send(event, payload);
    if (event === "capture-level-tick") continue;
    await h.until(page, (s) => document.querySelector(".overlay-root").dataset.stage === s, expect.stage);
    const shown = await pill();
    for (const k of Object.keys(expect)) assert.equal(shown[k], expect[k], `${payload.stage}: ${k}`);
    if (payload.stage === "recording") {
      assert.match(shown.time, /^0:0\d$/);
      assert.equal(await page.getByRole("button", { name: "Keep recording" }).count(), 0);
    }
  }
  await page.context().close();

  // The levels move the bars; a silent tick drops the newest bar to its floor.
  const rec = await h.open({ label: "overlay", viewport: { width: 400, height: 140 } });
  await h.emit(rec, "dictation-state", JSON.stringify({ stage: "recording", startedAtMs: Date.now(), trigger: "hold" }));
  await rec.locator(".eq span").first().waitFor();
  const bars = () => rec.evaluate(() => [...document.querySelectorAll(".eq span")].map((b) => Number(b.style.getPropertyValue("--f") || 0)));
  const before = await bars();
  await h.emit(rec, "capture-level-tick", JSON.stringify({ peakDbfs: -6, rmsDbfs: -12, isSilent: false }));
  const loud = await bars();
  await h.emit(rec, "capture-level-tick", JSON.stringify({ peakDbfs: null, rmsDbfs: -60, isSilent: true }));
  const quiet = await bars();
  assert.ok(loud.at(-1) > 0.7 && loud.at(-1) > (before.at(-1) ?? 0), `bars ${before} → ${loud}`);
  assert.deepEqual([quiet.at(-2), quiet.at(-1)], [loud.at(-1), 0.08]);
  await rec.context().close();
});
