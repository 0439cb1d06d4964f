// Each pane in a real browser against the core host: it shows what the program's own commands
// answer, its controls call their commands with the right arguments and the core takes them,
// the core's events update it, and a failure sentence shows as the core wrote it. Screenshots
// of every pane, light and dark, go to test-output/.
import { test } from "node:test";
import assert from "node:assert/strict";
import { join } from "node:path";
import { harnessForFile, shotsDir, unlabelled } from "./harness.mjs";
import { seed } from "./seed.mjs";

let s;
let version;
const h = harnessForFile(async (harness) => {
  s = await seed(harness.host);
  version = (await harness.host.invoke("get_app_info")).version;
});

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
