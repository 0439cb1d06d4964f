// Each pane in a real browser against the core host: it shows what the program's own commands
// answer, its controls call their commands with the right arguments and the core takes them,
// the core's events update it, and a failure sentence shows as the core wrote it. Screenshots
// of every pane, light and dark, go to test-output/.
import { test } from "node:test";
import assert from "node:assert/strict";
import { join } from "node:path";
import { harnessForFile, shotsDir, unlabelled, selectWords } from "./harness.mjs";
import { seed, addWeekly } from "./seed.mjs";

let s;
let version;
// The user named a telemetry collector of their own (nothing listens there: the figures go
// nowhere), so that Privacy offers the switch a build without a service of its own leaves out.
const h = harnessForFile(async (harness) => {
  s = await seed(harness.host);
  version = (await harness.host.invoke("get_app_info")).version;
}, ["--telemetry-endpoint", "http://127.0.0.1:9"]);

const panes = () => [
  ["home", "Welcome back, Ann."],
  ["dictation_history", "12 dictations"],
  ["dictation_words", "jay son"],
  ["dictation_settings", "Shortcuts"],
  ["meetings_recorder", "Start recording"],
  ["meetings_past", "Weekly planning"],
  ["meetings_voices", "Marta"],
  ["meetings_settings", "Keep meeting audio"],
  ["settings_general", "Your first name"],
  ["settings_devices", "USB Microphone"],
  ["settings_models", "Instant"],
  ["settings_integrations", "Claude Desktop"],
  ["settings_privacy", "Send anonymous usage figures"],
  ["settings_about", `Velto ${version}`],
  ["diagnostics", "Recent dictations"],
];

test("every pane renders its data, light and dark", async () => {
  for (const scheme of ["light", "dark"]) {
    const page = await h.open({ scheme });
    for (const [pane, text] of panes()) {
      await page.click(`[data-testid=nav-${pane}]`);
      await page.getByText(text, { exact: false }).first().waitFor();
      await h.settled(page);
      if (pane === "dictation_history") await page.locator(".history-row").first().click();
      await page.screenshot({ path: join(shotsDir, `${pane}-${scheme}.png`) });
      if (scheme === "light") assert.deepEqual(await unlabelled(page), [], `${pane}: controls without a name`);
    }
    await page.context().close();
  }
});

const useNow = (p, name) => p.locator("[data-testid=input-devices] li", { hasText: name }).getByRole("button", { name: "Use now" }).click();

// [pane, what to do, command, arguments it must carry]
const controls = () => [
  ["settings_general", (p) => p.click("[data-testid=launch-at-login]"), "set_launch_at_login", { enabled: false }],
  ["settings_general", async (p) => { await p.fill("[data-testid=user-name]", "Anna"); await p.keyboard.press("Enter"); }, "set_user_name", { name: "Anna" }],
  ["settings_privacy", (p) => p.click("[data-testid=telemetry]"), "set_telemetry_enabled", { enabled: false }],
  ["dictation_settings", (p) => p.selectOption("[data-testid=cleanup-mode]", "off"), "set_cleanup_mode", { mode: "off" }],
  ["dictation_settings", (p) => p.selectOption("[data-testid=hold-key]", "numpad_enter"), "set_hold_to_talk_key", { key: "numpad_enter" }],
  ["dictation_settings", (p) => p.selectOption("[data-testid=paste-combo]", "terminal_ctrl_shift_v"), "set_paste_combo", { combo: "terminal_ctrl_shift_v" }],
  ["dictation_words", async (p) => { await p.fill("[data-testid=add-vocabulary] input >> nth=0", "vel toe"); await p.fill("[data-testid=add-vocabulary] input >> nth=1", "Velto"); await p.click("[data-testid=add-vocabulary] button"); }, "add_vocabulary_entry", { spoken: "vel toe", written: "Velto" }],
  ["dictation_words", (p) => p.click("[aria-label='Remove jay son']"), "remove_vocabulary_entry", { spoken: "jay son" }],
  ["meetings_settings", (p) => p.selectOption("[data-testid=retention]", "ninety_days"), "set_meeting_audio_retention", { retention: "ninety_days" }],
  ["meetings_voices", async (p) => { await p.getByRole("button", { name: "Rename" }).first().click(); await p.fill("[aria-label='New name']", "Marta K"); await p.keyboard.press("Enter"); }, "rename_saved_voice", { personId: s.marta, name: "Marta K" }],
  ["meetings_past", async (p) => { await p.click("[aria-label='Delete Design review']"); await p.click(`[data-testid=delete-${s.review}]`); }, "delete_meeting", { meetingId: s.review }],
  ["settings_devices", (p) => useNow(p, "Bluetooth Headset"), "use_input_device_now", { key: "pulse:headset" }],
  ["settings_devices", (p) => useNow(p, "USB Microphone"), "use_input_device_now", { key: "pulse:usb-mic" }],
  ["settings_devices", (p) => p.click("[aria-label='Prefer Bluetooth Headset more']"), "set_input_device_order", null],
  ["settings_models", (p) => p.click("#asr-parakeet-tdt-0\\.6b-v3-int8-prs"), "set_asr_model", { modelId: "parakeet-tdt-0.6b-v3-int8-prs" }],
  ["settings_integrations", (p) => p.selectOption("[data-testid=assistant-access]", "read_only"), "set_meeting_assistant_access", { access: "read_only" }],
  ["settings_integrations", async (p) => { await p.fill("[data-testid=own-baseUrl]", "http://127.0.0.1:9/v1"); await p.fill("[data-testid=own-model]", "qwen"); await p.fill("[data-testid=own-key]", "sk-1"); await p.click("[data-testid=own-save]"); },
    "save_own_server", null],
  ["settings_integrations", async (p) => { await p.fill("[data-testid=own-model]", "qwen"); await p.click("[data-testid=own-check]"); }, "verify_own_server", null],
  ["dictation_history", async (p) => { await p.locator(".history-row").first().click(); await p.getByRole("button", { name: /Export a report/ }).click(); }, "export_repro_bundle", { includeContent: false, traceId: "trace-00000" }],
  ["meetings_recorder", (p) => p.click("[data-testid=test-levels]"), "test_meeting_levels", {}],
  ["dictation_settings", (p) => p.click("[data-testid=open-paste-check]"), "paste_check_facts", { opened: true }],
  ["dictation_settings", (p) => p.getByText("Show the cleanup prompt").click(), "get_prompt_preview", {}],
  ["meetings_settings", (p) => p.getByText("Show the notes prompt").click(), "get_meeting_prompt_preview", {}],
  ["settings_about", (p) => p.click("[data-testid=check-updates]"), "check_for_updates", {}],
];

test("controls call their commands with the right arguments", async () => {
  const page = await h.open();
  for (const [pane, act, cmd, args] of controls()) {
    await h.reopen(page, pane);
    const before = (await h.calls()).length;
    await act(page);
    await h.called(cmd, before);
    const call = await h.lastCall(cmd);
    if (args) assert.deepEqual(call.args, args, `${pane}: ${cmd}`);
  }
  // The order the page sent puts the headset first.
  assert.equal((await h.lastCall("set_input_device_order")).args.keys[0], "pulse:headset");
  // The core took the changes.
  const settings = await h.host.invoke("get_settings");
  assert.equal(settings.userName, "Anna");
  assert.equal(settings.holdToTalkKey, "numpad_enter");
  assert.equal(settings.pasteCombo, "terminal_ctrl_shift_v");
  assert.equal(settings.meetingAudioRetention, "ninety_days");
  assert.deepEqual(settings.vocabulary, [{ spoken: "vel toe", written: "Velto" }]);
  assert.deepEqual((await h.host.invoke("list_saved_voices")).map((v) => v.name), ["Marta K"]);
  assert.deepEqual((await h.host.invoke("list_meetings")).map((m) => m.title), ["Weekly planning"]);
  assert.equal(settings.ownServer?.baseUrl, "http://127.0.0.1:9/v1");
  await page.context().close();
});

// Each refusal is the core's own, brought about as it comes about for a user: a dictation still
// running, an empty field, a meeting or a line changed from another window meanwhile.
test("failure sentences show exactly as the core wrote them, and nothing changes", async () => {
  const retro = async () => addWeekly(h.host, (await h.host.invoke("list_saved_voices"))[0].personId, { title: "Retro" });
  const openMeeting = async (p, id) => {
    await p.click(`[data-testid=open-${id}]`);
    await p.locator("[data-testid=meeting-detail]").waitFor();
  };
  const who = "Who does “Send the changelog to support”";
  const cases = [
    {
      pane: "meetings_recorder",
      sentence: "A dictation is in progress. Try again in a moment.",
      act: async (p) => {
        await h.host.call("dictate", { key: "press" });
        await h.host.call("dictate", { key: "release" });
        await h.eventually(async () => (await h.host.call("events", {})).some((e) => e.event === "capture-level-tick"));
        await p.click("[data-testid=start-meeting]");
      },
      shown: (p) => p.locator("[data-testid=stop-meeting]").count(),
      unchanged: 0,
      after: async () => {
        const after = (await h.host.call("events", {})).at(-1)?.seq ?? 0;
        await h.host.call("dictate", { key: "press" });
        await h.host.call("dictate", { key: "release" });
        await h.eventually(async () => (await h.host.call("events", { after })).some((e) => e.event === "dictation-state" && e.payload.stage === "idle"));
      },
    },
    {
      pane: "dictation_settings",
      before: () => h.host.invoke("set_cleanup_mode", { mode: "cloud" }),
      sentence: "model must not be empty",
      act: async (p) => {
        await p.getByLabel("Model", { exact: true }).fill("");
        await p.getByLabel("Model", { exact: true }).press("Enter");
      },
      shown: async () => (await h.host.invoke("get_settings")).cleanupPrimaryModel,
      unchanged: (await h.host.invoke("get_settings")).cleanupPrimaryModel,
    },
    {
      pane: "meetings_past",
      sentence: "This meeting has no speaker called \"Marta\".",
      act: async (p) => {
        const id = await retro();
        await h.reopen(p, "meetings_past");
        await openMeeting(p, id);
        // Deleted from another window while this one shows it.
        await h.host.invoke("delete_meeting", { meetingId: id });
        await p.getByLabel(who).selectOption("Marta");
      },
      shown: (p) => p.getByLabel(who).inputValue(),
      unchanged: "",
    },
    {
      pane: "meetings_past",
      sentence: "That line changed while it was being saved. Try again.",
      act: async (p) => {
        const id = await retro();
        await h.reopen(p, "meetings_past");
        await openMeeting(p, id);
        // Another window gave the same words first.
        await h.host.invoke("give_meeting_words", { meetingId: id, pieces: [{ rowId: `${id}:2`, revision: 0, start: 0, end: 9 }], to: { kind: "speaker", localId: 0 } });
        p.retro = id;
        await selectWords(p, [`${id}:2`, "build"]);
        await p.selectOption("[data-testid=give-to]", { label: (await h.host.invoke("get_settings")).userName });
        await p.click("[data-testid=give-words]");
      },
      shown: (p) => p.locator(`[data-line='${p.retro}:2']`).textContent(),
      unchanged: "The build went up last night, so the notes are the only thing left.",
    },
  ];
  const page = await h.open();
  for (const c of cases) {
    await c.before?.();
    await h.reopen(page, c.pane);
    const unchanged = typeof c.unchanged === "function" ? await c.unchanged() : c.unchanged;
    await c.act(page);
    const alert = page.getByRole("alert").filter({ hasText: c.sentence });
    await alert.waitFor();
    // The sentence as the core wrote it (a refusal's way out, if any, is a button beside it).
    assert.equal(await alert.evaluate((e) => (e.querySelector(".grow") ?? e).textContent.trim()), c.sentence);
    assert.equal(await c.shown(page), unchanged, `${c.sentence}: the view changed although the core refused`);
    await c.after?.();
  }
  await page.context().close();
});

test("a settings change shows its result, and a change made elsewhere arrives as an event", async () => {
  const page = await h.open({ hash: "settings_general" });
  await h.settled(page);
  const sw = page.locator("[data-testid=launch-at-login]");
  const was = await sw.getAttribute("aria-checked");
  await sw.click();
  await h.until(page, (w) => document.querySelector("[data-testid=launch-at-login]").getAttribute("aria-checked") !== w, was);
  assert.equal((await h.host.invoke("get_settings")).launchAtLogin, was !== "true");
  // Changed from another window: these two say nothing, a dismissed warning announces, and the
  // page reads the settings again.
  await h.listening(page, "settings-changed");
  await h.host.invoke("set_home_stats_visible", { value: false });
  await h.host.invoke("set_user_name", { name: "Zoe" });
  await h.host.invoke("dismiss_config_warning");
  await h.until(page, () => document.querySelector("[data-testid=home-stats]").getAttribute("aria-checked") === "false");
  await h.until(page, () => document.querySelector("[data-testid=user-name]").value === "Zoe");
  // What the user is typing stays when the stored name changes meanwhile, and is what they save.
  // The switch shows the settings read after both changes, the new name among them.
  await page.fill("[data-testid=user-name]", "Zo");
  await h.host.invoke("set_user_name", { name: "Yan" });
  await h.host.invoke("set_home_stats_visible", { value: true });
  await h.host.invoke("dismiss_config_warning");
  await h.until(page, () => document.querySelector("[data-testid=home-stats]").getAttribute("aria-checked") === "true");
  assert.equal(await page.inputValue("[data-testid=user-name]"), "Zo");
  const before = (await h.calls()).length;
  await page.keyboard.press("Enter");
  await h.called("set_user_name", before);
  assert.equal((await h.lastCall("set_user_name")).args.name, "Zo");
  await page.context().close();
});

test("events update the panes they concern", async () => {
  const page = await h.open({ hash: "home" });
  await h.settled(page);
  // A dictation whose keystroke the display refuses lands on the clipboard: Home says so.
  await h.listening(page, "attention-changed");
  await h.host.call("keys", { failing: 1 });
  const events = await h.dictate();
  assert.ok(events.some((e) => e.event === "dictation-state" && e.payload.stage === "on_clipboard"), JSON.stringify(events.filter((e) => e.event === "dictation-state").map((e) => e.payload)));
  await page.getByText("Your last dictation went to the clipboard.").waitFor();
  // The paste check it offers, and its dismissal, which clears the item.
  await page.getByRole("button", { name: "Check pasting" }).click();
  await page.locator("[data-testid=paste-check]").getByText("The paste keystroke didn't reach the application.").waitFor();
  const before = (await h.calls()).length;
  await page.click("[data-testid=paste-check-dismiss]");
  await h.called("dismiss_paste_check", before);
  await h.until(page, () => !document.body.textContent.includes("Your last dictation went to the clipboard."));
  // The tray's or a notice's page.
  await h.listening(page, "app-navigate");
  await h.host.call("navigate", { page: "settings_devices" });
  await h.until(page, () => document.querySelector(".shell").dataset.pane === "settings_devices");
  // A microphone that will not open: the check says why, in the capture's words.
  await h.host.call("sound", { sound: "fail" });
  await page.click("[data-testid=level-check]");
  await page.getByRole("alert").filter({ hasText: "The device is in use by another program." }).waitFor();
  await h.until(page, () => document.querySelector("[data-testid=level-check]").textContent === "Check");
  // Once it opens, the check hears the microphone.
  await page.click("[data-testid=level-check]");
  await page.getByText("Velto hears you.").waitFor();
  await page.click("[data-testid=level-check]");
  await page.context().close();
});

test("a page's listen reaches the core only once its event stream is open, and hears what the core sends at once", async () => {
  const page = await h.open({ hash: "settings_general" });
  // The page's stream is held on its way to the host; its calls go through.
  let release;
  const held = new Promise((r) => (release = r));
  let asked;
  const streamAsked = new Promise((r) => (asked = r));
  await page.route("**/__velto/events?*", async (route) => {
    asked();
    await held;
    await route.continue();
  });
  await page.reload();
  await streamAsked;
  await h.until(page, () => document.body.dataset.ready === "1");
  const id = await page.evaluate(() => window.__veltoPage);
  await page.evaluate(() => {
    window.heard = [];
    window.listened = window.velto.listen("app-navigate", (p) => window.heard.push(p)).then(() => true);
  });
  for (let i = 0; i < 3; i++) await page.evaluate(() => window.velto.invoke("get_settings"));
  assert.equal((await h.host.call("listening", { event: "app-navigate", page: id })).count, 0);
  release();
  assert.equal(await page.evaluate(() => window.listened), true);
  // The core has the listen once its reply came, and what it sends next reaches the page.
  assert.equal((await h.host.call("listening", { event: "app-navigate", page: id })).count, 1);
  await h.host.call("navigate", { page: "settings_devices" });
  await h.until(page, () => window.heard.length >= 1);
  await page.context().close();
});

test("the history pane searches, reads texts on demand and moves by keyboard", async () => {
  const page = await h.open({ hash: "dictation_history" });
  await page.getByText(/^\d+ dictations$/).waitFor();
  const total = Number((await page.getByText(/^\d+ dictations$/).textContent()).split(" ")[0]);
  await page.fill("[data-testid=history-search]", "invoice");
  // The texts arrive a call each after the search starts: "0 of N" shows first.
  await page.getByText(new RegExp(`^[1-9]\\d* of ${total} dictations$`)).waitFor();
  const shown = await page.locator(".history-row").allTextContents();
  assert.ok(shown.length > 0 && shown.every((t) => t.includes("invoice")), shown.join(" | "));
  await page.fill("[data-testid=history-search]", "");
  // Down from the top picks the newest dictation, then the one before it: the detail shows each
  // one's text as the core keeps it.
  const [newest, next] = (await h.host.invoke("get_diagnostics_snapshot")).historyTraces;
  const textOf = async (row) => {
    const t = await h.host.invoke("get_diagnostics_history_entry", { traceId: row.traceId });
    return t.cleanedText ?? t.rawText;
  };
  const detail = page.locator("[data-testid=history-detail] .quote").first();
  await page.locator("[data-testid=history-list]").focus();
  await page.keyboard.press("ArrowDown");
  await detail.getByText(await textOf(newest), { exact: true }).waitFor();
  await page.keyboard.press("ArrowDown");
  await detail.getByText(await textOf(next), { exact: true }).waitFor();
  assert.equal(await page.locator(".history-row[aria-selected=true]").count(), 1);
  await page.context().close();
});

test("the history detail says the text is loading until the core's answer comes", async () => {
  const page = await h.open();
  // The texts' answers are held on their way back, then passed on as the core gave them.
  let release;
  const held = new Promise((r) => (release = r));
  await page.route("**/__velto/invoke", async (route) => {
    if (JSON.parse(route.request().postData() ?? "{}").cmd === "get_diagnostics_history_entry") await held;
    await route.continue();
  });
  await h.reopen(page, "dictation_history");
  await page.locator(".history-row").first().click();
  const [newest] = (await h.host.invoke("get_diagnostics_snapshot")).historyTraces;
  const t = await h.host.invoke("get_diagnostics_history_entry", { traceId: newest.traceId });
  const detail = page.locator("[data-testid=history-detail] .quote").first();
  await detail.getByText("Loading…").waitFor();
  assert.doesNotMatch(await detail.textContent(), /Not kept/);
  release();
  await detail.getByText(t.cleanedText ?? t.rawText, { exact: true }).waitFor();
  await page.context().close();
});

test("a long history scrolls on the same row elements, showing the rows in view", async () => {
  await h.host.call("dictations", { texts: ["One more dictation for the long list."], count: 40 });
  const page = await h.open({ hash: "dictation_history", viewport: { width: 1100, height: 420 } });
  await page.locator(".history-row").first().waitFor();
  const list = page.locator("[data-testid=history-list]");
  const result = await list.evaluate(async (el) => {
    const frame = () => new Promise((r) => requestAnimationFrame(r));
    const rows = () => [...el.querySelectorAll(".history-row")];
    const before = rows();
    for (const r of before) r.dataset.seen = "1";
    for (let f = 0; f < 20; f++) {
      el.scrollTop += 40;
      await frame();
    }
    el.scrollTop = (el.scrollHeight - el.clientHeight) / 2;
    await frame();
    await frame();
    const after = rows();
    const top = el.getBoundingClientRect().top;
    const bottom = el.getBoundingClientRect().bottom;
    const covering = after.filter((r) => r.getBoundingClientRect().bottom > top && r.getBoundingClientRect().top < bottom);
    return {
      count: [before.length, after.length],
      scrolled: el.scrollTop > 0,
      fresh: after.filter((r) => r.dataset.seen !== "1").length,
      firstInView: Math.min(...covering.map((r) => r.getBoundingClientRect().top)) - top,
      lastInView: Math.max(...covering.map((r) => r.getBoundingClientRect().bottom)) - bottom,
    };
  });
  assert.ok(result.scrolled, "the list is longer than its view");
  // Fewer rows in the page than in the list: the scroll moves rows, not only the view.
  const total = Number((await page.getByText(/^\d+ dictations$/).textContent()).split(" ")[0]);
  assert.ok(result.count[0] < total, `${result.count[0]} rows in the page for ${total} dictations`);
  assert.equal(result.count[0], result.count[1]);
  assert.equal(result.fresh, 0, "rows were made anew while scrolling");
  // The view is covered from edge to edge.
  assert.ok(result.firstInView <= 0 && result.lastInView >= 0, JSON.stringify(result));
  await page.context().close();
});

// What the pane's own styles would do to the dialogs and fields laid out among its children.
test("a dialog opened from a pane covers the window, and the own server's number field is drawn as its text fields", async () => {
  const page = await h.open({ hash: "dictation_settings" });
  await page.click("[data-testid=open-paste-check]");
  await page.getByRole("dialog").waitFor();
  const cover = await page.evaluate(() => {
    const r = document.querySelector(".backdrop").getBoundingClientRect();
    return [r.left, r.top, r.width, r.height].map(Math.round);
  });
  assert.deepEqual(cover, [0, 0, 1100, 760], "the paste check's backdrop leaves part of the window uncovered");
  await page.keyboard.press("Escape");
  await h.reopen(page, "settings_integrations");
  const look = (sel) => page.$eval(sel, (e) => {
    const c = getComputedStyle(e);
    return { padding: c.padding, border: c.border, radius: c.borderRadius, background: c.backgroundColor, font: c.fontSize };
  });
  await page.locator("#own-context").waitFor();
  assert.deepEqual(await look("#own-context"), await look("#own-model"));
  await page.context().close();
});

test("the what's-new dialog opens from About, traps focus, closes on Escape and marks the notes seen", async () => {
  const notes = (await h.host.invoke("get_release_notes")).notes;
  const page = await h.open({ hash: "settings_about" });
  await page.getByRole("button", { name: "What's new" }).click();
  const dialog = page.getByRole("dialog");
  await dialog.getByText(notes.features[0].title).waitFor();
  await page.screenshot({ path: join(shotsDir, "whats-new-light.png") });
  const before = (await h.calls()).length;
  await page.keyboard.press("Escape");
  await dialog.waitFor({ state: "detached" });
  // The page's call may reach the core after the dialog has gone.
  await h.called("mark_release_notes_seen", before);
  assert.deepEqual((await h.lastCall("mark_release_notes_seen")).args, { version: notes.version });
  assert.equal((await h.host.invoke("get_release_notes")).seen, true);
  await page.context().close();
  // The tray's "What's new" opens it in a window already showing.
  const reopened = await h.open({ scheme: "dark" });
  await h.listening(reopened, "whats-new-open");
  await h.host.call("whats_new");
  await reopened.getByRole("dialog").getByText(notes.features[0].title).waitFor();
  await reopened.screenshot({ path: join(shotsDir, "whats-new-dark.png") });
  await reopened.context().close();
});

test("the setup flow walks its screens and stores its progress", async () => {
  for (const scheme of ["light", "dark"]) {
    await h.host.call("setup", { step: "welcome" });
    const before = (await h.calls()).length;
    const page = await h.open({ scheme });
    const screens = ["welcome", "dictation_and_meetings", "models", "keys", "try_it", "how_to_use"];
    for (const [i, screen] of screens.entries()) {
      await page.waitForSelector(`.setup[data-screen=${screen}]`);
      await page.screenshot({ path: join(shotsDir, `setup-${screen}-${scheme}.png`) });
      if (i < screens.length - 1) {
        await page.click("[data-testid=setup-next]");
        await h.eventually(async () => (await h.calls()).slice(before).some((c) => c.cmd === "set_setup_progress" && c.args.step === screens[i + 1]));
      }
    }
    await page.click("[data-testid=setup-finish]");
    await page.locator("nav[aria-label=Sections]").waitFor();
    assert.equal(await h.host.invoke("setup_state"), null);
    const signals = (await h.calls()).slice(before).filter((c) => c.cmd === "record_setup_signal").map((c) => c.args.signal);
    assert.deepEqual(signals[0], { kind: "step", screen: "welcome", event: "reached" });
    assert.ok(signals.some((s) => s.screen === "how_to_use" && s.event === "next"));
    await page.context().close();
  }
});

test("the setup resumes at its stored screen, and the try-it screen hears the dictation", async () => {
  await h.host.call("setup", { step: "try_it" });
  const page = await h.open();
  await page.waitForSelector(".setup[data-screen=try_it]");
  await h.listening(page, "dictation-state");
  await h.dictate();
  await page.getByText("It worked.").waitFor();
  await h.host.call("setup", {});
  await page.context().close();
});
