// The meeting views in a real browser against the stand-in bridge: a saved meeting's controls,
// the recorder following a live meeting, the calendar, paste-check, prompt and permission views.
import { test } from "node:test";
import assert from "node:assert/strict";
import { join } from "node:path";
import { harnessForFile, shotsDir, unlabelled, selectWords } from "./harness.mjs";

const h = harnessForFile();

const m1 = { meetingId: "m1" };
const MEETING = [
  [(p) => p.getByLabel("Done: Write the release note").check(), "set_action_item_state", { ...m1, seq: 1, state: "done" }],
  [(p) => p.getByRole("button", { name: "Keep" }).click(), "set_action_item_state", { ...m1, seq: 2, state: "confirmed" }],
  [(p) => p.getByLabel("Who does “Send the changelog to support”").selectOption("Marta"), "set_action_item_assignee", { ...m1, seq: 2, assignee: { kind: "label", value: "Marta" } }],
  [async (p) => { await p.getByLabel("Who does “Send the changelog to support”").selectOption({ label: "Someone else…" }); await p.getByLabel("Who does “Send the changelog to support”").fill("Ines"); await p.keyboard.press("Enter"); },
    "set_action_item_assignee", { ...m1, seq: 2, assignee: { kind: "text", value: "Ines" } }],
  [async (p) => { await p.getByLabel("New action item").fill("Order cake"); await p.keyboard.press("Enter"); }, "add_action_item", { ...m1, text: "Order cake" }],
  [async (p) => { await p.fill("[data-testid=meeting-description]", "Beta planning."); await p.click("[data-testid=meeting-description-save]"); }, "set_meeting_context", { ...m1, text: "Beta planning." }],
  [async (p) => { await p.fill("[data-testid=meeting-project]", "Lighthouse"); await p.keyboard.press("Enter"); }, "set_meeting_project", { ...m1, project: "Lighthouse" }],
  [async (p) => { await p.getByLabel("Add a tag").fill("beta"); await p.keyboard.press("Enter"); }, "set_meeting_tags", { ...m1, tags: ["release", "beta"] }],
  [(p) => p.getByLabel("Remove tag release").click(), "set_meeting_tags", { ...m1, tags: [] }],
  [async (p) => { await p.getByRole("button", { name: "Name" }).last().click(); await p.getByLabel("Name for Speaker 2").fill("Jonas"); await p.keyboard.press("Enter"); }, "name_meeting_speaker", { ...m1, localId: 2, name: "Jonas", remember: true }],
  [(p) => p.getByRole("button", { name: "Yes" }).click(), "confirm_meeting_speaker", { ...m1, localId: 2 }],
  [(p) => p.getByRole("button", { name: "No", exact: true }).click(), "reject_meeting_speaker_suggestion", { ...m1, localId: 2 }],
  [(p) => p.getByLabel("Merge Speaker 2 into").selectOption({ label: "Marta" }), "merge_meeting_speakers", { ...m1, fromLocal: 2, intoLocal: 1 }],
  [async (p) => { await selectWords(p, ["m1:2", "build went"]); await p.selectOption("[data-testid=give-to]", { label: "Ann" }); await p.click("[data-testid=give-words]"); },
    "give_meeting_words", { ...m1, pieces: [{ rowId: "m1:2", revision: 0, start: 4, end: 14 }], to: { kind: "speaker", localId: 0 } }],
  [async (p) => { await selectWords(p, ["m1:3", "release note"], ["m1:4", "Could"]); await p.selectOption("[data-testid=give-to]", { label: "Someone new…" }); await p.getByLabel("Their name").fill("Ines"); await p.click("[data-testid=give-words]"); },
    "give_meeting_words", { ...m1, pieces: [{ rowId: "m1:3", revision: 0, start: 20, end: 50 }, { rowId: "m1:4", revision: 0, start: 0, end: 5 }], to: { kind: "name", name: "Ines" } }],
  [(p) => p.click("[data-testid=meeting-export]"), "export_meeting_markdown", { ...m1, withTranscript: true }],
  [(p) => p.click("[data-testid=notes-regenerate]"), "regenerate_meeting_notes", { ...m1, keepItems: true }],
  [async (p) => { await p.click("[data-testid=meeting-delete]"); await p.click("[data-testid=meeting-delete-confirm]"); }, "delete_meeting", m1],
];

test("a saved meeting's controls call their commands with the right arguments", async () => {
  const page = await h.open();
  for (const [act, cmd, args] of MEETING) {
    await h.reopen(page, "meetings_past");
    await page.click("[data-testid=open-m1]");
    await page.locator("[data-testid=meeting-detail]").waitFor();
    await act(page);
    await h.until(page, (c) => window.__fake.calls.some((x) => x.cmd === c), cmd);
    assert.deepEqual((await h.lastCall(page, cmd)).args, args, cmd);
  }
  await page.context().close();
});

const phase = (over) => ({ meetingId: "01JFMEET", phase: "recording", live: true, banner: null, warning: null, remainingMs: null, elapsedMs: 61_000, notesPercent: null, ...over });
const utterance = (id, text, partial, label = "Speaker 1") => ({ kind: "utterance", row: { id, track: "loopback", atMs: 4_000, durationMs: 2_000, label, provisional: false, partial, displayName: null, linkName: null, revision: 0, text } });

test("the recorder follows a live meeting from its events, as the core writes them", async () => {
  for (const scheme of ["light", "dark"]) {
    const page = await h.open({ scheme, hash: "meetings_recorder" });
    const status = () => page.locator("[data-testid=meeting-status]").textContent();
    // The core sends each payload as JSON text.
    const send = (event, payload) => h.emit(page, event, JSON.stringify(payload));
    await send("meeting-phase", phase({ phase: null }));
    await page.locator("[data-testid=stop-meeting]").waitFor();
    assert.match(await status(), /Starting/);
    await send("meeting-phase", phase({}));
    await h.until(page, () => /Recording · 1:0\d/.test(document.querySelector("[data-testid=meeting-status]").textContent));
    await send("meeting-transcript", utterance("01JFMEET:1", "Can everyone hear", true));
    await send("meeting-transcript", utterance("01JFMEET:1", "Can everyone hear me?", false));
    await send("meeting-transcript", utterance("01JFMEET:2", "Yes, loud and", true, "Ann"));
    await send("meeting-transcript", { kind: "gap", gap: { track: "loopback", kind: "capture_loss", atMs: 9_000, lengthMs: 2_000, repair: "pending" } });
    await send("meeting-speakers", { localId: 1, label: "Speaker 1", band: "identified", displayName: "Marta", linkName: "Marta", linkPersonId: "p1", turns: 1, remembered: true, voiceprints: 2 });
    await send("meeting-levels", { track: "microphone", active: true, peakDbfs: -9, rmsDbfs: -21, isSilent: false, state: "good", heard: true, zoneLowDbfs: -35 });
    await send("meeting-levels", { track: "loopback", active: true, peakDbfs: -80, rmsDbfs: -90, isSilent: true, state: "silent", heard: false, zoneLowDbfs: -30 });
    await send("meeting-phase", phase({ banner: "No sound is coming from this computer's output. Check the output device.", warning: { kind: "system_audio_silent", short: "Can't hear the call" }, remainingMs: 600_000 }));
    await page.locator("[data-testid=meeting-warning]").getByText("Can't hear the call").waitFor();
    await page.locator("[data-testid=live-transcript]").getByText("Can everyone hear me?").waitFor();
    assert.deepEqual(await page.locator("[data-testid=live-transcript] .speaker").allTextContents(), ["Marta", "Ann"]);
    assert.match(await page.locator("[data-testid=live-transcript]").textContent(), /Audio was lost from the call for 2 s, being recovered/);
    assert.deepEqual(await page.locator(".level-state").allTextContents(), ["Good", "Silent"]);
    await page.screenshot({ path: join(shotsDir, `recorder-live-${scheme}.png`) });
    // Another pane and back: the meeting is still followed.
    await page.click("[data-testid=nav-meetings_past]");
    await page.click("[data-testid=nav-meetings_recorder]");
    await page.locator("[data-testid=live-transcript]").getByText("Can everyone hear me?").waitFor();
    await page.locator("[data-testid=stop-meeting]").waitFor();
    await page.click("[data-testid=pause-meeting]");
    assert.equal((await h.lastCall(page, "pause_meeting")).cmd, "pause_meeting");
    await send("meeting-phase", phase({ phase: "paused" }));
    await page.getByRole("button", { name: "Resume" }).waitFor();
    // The end: the line that never became final goes, the levels grey out, the notes report.
    await send("meeting-phase", phase({ phase: "ended", live: false }));
    await send("meeting-ended", { meetingId: "01JFMEET", banner: "The meeting ended.", salvageTranscript: null, storeSettled: true, durationMs: 61_000, utteranceCount: 1, gapCount: 1, stalePartialIds: ["01JFMEET:2"] });
    await send("meeting-levels", { track: "microphone", active: false, peakDbfs: -9, rmsDbfs: -21, isSilent: false, state: "good", heard: true, zoneLowDbfs: -35 });
    await send("meeting-phase", phase({ phase: "notes", live: false, elapsedMs: 0, notesPercent: 40 }));
    await h.until(page, () => /Writing the notes… 40%/.test(document.querySelector("[data-testid=meeting-status]").textContent));
    assert.equal(await page.locator("[data-testid=live-transcript] .line").count(), 1);
    assert.equal(await page.locator("[data-testid=start-meeting]").count(), 1);
    await page.screenshot({ path: join(shotsDir, `recorder-ended-${scheme}.png`) });
    // The window's own start refused: the shell carries the record as its JSON text.
    await h.failNext(page, "start_meeting", JSON.stringify({ sentence: "A dictation is in progress. Try again in a moment.", exit: "dismiss" }));
    await page.click("[data-testid=start-meeting]");
    await page.locator("[data-testid=start-refused]").getByText("A dictation is in progress. Try again in a moment.").waitFor();
    assert.equal(await page.getByRole("button", { name: "Get the models" }).count(), 0);
    // A start refused elsewhere (the tray, the shortcut) shows its sentence and its way out.
    await send("meeting-start-refused", { sentence: "The meeting speech model isn't downloaded yet.", exit: "models" });
    await page.locator("[data-testid=start-refused]").getByText("The meeting speech model isn't downloaded yet.").waitFor();
    await page.getByRole("button", { name: "Get the models" }).click();
    await h.until(page, () => document.querySelector(".shell").dataset.pane === "settings_models");
    await page.context().close();
  }
});

test("the meeting, calendar and check views render, light and dark", async () => {
  for (const scheme of ["light", "dark"]) {
    const page = await h.open({ scheme, hash: "meetings_past" });
    await page.click("[data-testid=open-m1]");
    await page.locator("[data-testid=meeting-detail]").getByText("The beta ships on Friday").waitFor();
    // A suggested person stays a guess until confirmed.
    assert.deepEqual(await page.locator("[data-testid=speakers] .strong").allTextContents(), ["Ann You", "Marta Recognised", "Speaker 2 "]);
    await page.screenshot({ path: join(shotsDir, `meeting-detail-${scheme}.png`), fullPage: true });
    if (scheme === "light") assert.deepEqual(await unlabelled(page), [], "meeting detail: controls without a name");
    await page.click("[data-testid=meeting-copy]");
    await page.getByText("The meeting is on the clipboard as Markdown.").or(page.getByText("The clipboard could not be written.", { exact: false })).first().waitFor();
    await h.reopen(page, "meetings_recorder");
    await page.locator("[data-testid=calendar-soon] button").click();
    await page.locator("[data-testid=calendar-prompt]").getByText("Record “Design review”?").waitFor();
    await page.screenshot({ path: join(shotsDir, `calendar-prompt-${scheme}.png`) });
    await h.reopen(page, "settings_integrations");
    await page.locator("[data-testid=calendar-accounts]").scrollIntoViewIfNeeded();
    assert.deepEqual(await page.locator("[data-testid=calendar-accounts] .strong").allTextContents(), ["Google Calendar", "Microsoft Outlook"]);
    await page.screenshot({ path: join(shotsDir, `calendar-accounts-${scheme}.png`) });
    await h.reopen(page, "dictation_settings");
    await page.click("[data-testid=open-paste-check]");
    await page.locator("[data-testid=paste-check]").getByText("The paste keystroke didn't reach the application.").waitFor();
    if (scheme === "light") assert.deepEqual(await unlabelled(page), [], "paste check: controls without a name");
    await page.screenshot({ path: join(shotsDir, `paste-check-${scheme}.png`) });
    await page.keyboard.press("Escape");
    await page.locator("[data-testid=paste-check]").waitFor({ state: "detached" });
    await page.getByText("Show the cleanup prompt").click();
    await page.locator("[data-testid=prompt-preview]").getByText("Filled with a sample dictation", { exact: false }).waitFor();
    await page.locator("[data-testid=prompt-preview]").scrollIntoViewIfNeeded();
    await page.screenshot({ path: join(shotsDir, `prompt-preview-${scheme}.png`) });
    await h.reopen(page, "settings_privacy");
    await page.locator("[data-testid=permissions]").getByText("Notifications: not asked yet").waitFor();
    await page.screenshot({ path: join(shotsDir, `permissions-${scheme}.png`) });
    await page.context().close();
  }
  // Home opens the paste check from its attention item.
  const home = await h.open({ overrides: { get_attention_items: [{ kind: "paste_check", sentence: "Your last dictation landed on the clipboard.", short: "Paste check", action: "Check", actionKind: "open_paste_check", page: "home", target: null, notice: true }] } });
  await home.getByRole("button", { name: "Check" }).click();
  await home.locator("[data-testid=paste-check]").waitFor();
  await home.context().close();
});


test("a meeting's page and the recorder say why notes are missing, and the library lists what it cannot read", async () => {
  const sample = await (async () => {
    const page = await h.open();
    const d = await page.evaluate(() => window.velto.invoke("meeting_detail", { meetingId: "m1" }));
    await page.context().close();
    return d;
  })();
  const blocker = { sentence: "The on-device model for meeting notes has not been downloaded.", page: "settings_models" };
  const status = (b) => ({ modelId: "qwen3-5-4b-q4-k-m", displayName: "Qwen3.5 4B", capability: { kind: "modelMissing", bytes: 1 }, blocker: b });

  // A failed pass over old notes: both show, with the reason and a retry; lines that could not be read are marked.
  const failed = { ...sample, row: { ...sample.row, notes: "failed" }, notesFailure: "the model's answer could not be read as notes.", missingLines: 2 };
  let page = await h.open({ hash: "meetings_past", overrides: { meeting_detail: failed } });
  await page.click("[data-testid=open-m1]");
  await page.locator("[data-testid=notes-failed]").waitFor();
  assert.equal(await page.locator("[data-testid=notes-failed]").textContent(), "The last attempt failed: the model's answer could not be read as notes.");
  assert.match(await page.locator(".meeting-detail .tldr").textContent(), /The beta ships on Friday/);
  assert.equal(await page.locator("[data-testid=notes-regenerate]").textContent(), "Try again");
  assert.equal(await page.locator("[data-testid=missing-lines]").textContent(), "2 lines of this transcript could not be read and are missing.");
  await page.screenshot({ path: join(shotsDir, "meeting-notes-failed.png"), fullPage: true });
  await page.context().close();

  // No notes and nothing that can write them: what is missing and the one page that fixes it, no retry.
  const missing = { ...sample, row: { ...sample.row, notes: "model_missing" }, notes: null, actionItems: [] };
  page = await h.open({ hash: "meetings_past", overrides: { meeting_detail: missing, meeting_notes_model_status: status(blocker) } });
  await page.click("[data-testid=open-m1]");
  await page.locator("[data-testid=notes-blocked]").getByText(blocker.sentence).waitFor();
  assert.equal(await page.locator("[data-testid=notes-regenerate]").count(), 0);
  await page.screenshot({ path: join(shotsDir, "meeting-notes-blocked.png") });
  assert.doesNotMatch(await page.locator("[data-testid=meeting-detail]").textContent(), /yet/);
  await page.click("[data-testid=notes-fix]");
  await h.until(page, () => document.querySelector(".shell").dataset.pane === "settings_models");
  await page.context().close();

  // Meetings that cannot be read are listed apart with their id, and can be deleted.
  const unreadable = [{ id: "01JFDAMAGED0000000000000000", startedAtUnixMs: Date.UTC(2026, 11, 16, 10, 0), kind: "unreadableRow" }];
  page = await h.open({ hash: "meetings_past", overrides: { list_unreadable_meetings: unreadable } });
  await page.locator("[data-testid=unreadable-meetings]").getByText(unreadable[0].id).waitFor();
  assert.deepEqual(await unlabelled(page), [], "unreadable meetings: controls without a name");
  await page.getByLabel(`Delete the meeting ${unreadable[0].id}`).click();
  await page.click(`[data-testid=delete-unreadable-${unreadable[0].id}]`);
  await h.until(page, (id) => window.__fake.calls.some((x) => x.cmd === "delete_meeting" && x.args.meetingId === id), unreadable[0].id);
  await page.context().close();

  // At stop the recorder says notes cannot come, and its link opens the meeting itself.
  page = await h.open({ hash: "meetings_recorder", overrides: { meeting_notes_model_status: status(blocker) } });
  await h.emit(page, "meeting-ended", JSON.stringify({ meetingId: "01JFMEET", banner: "Meeting saved.", salvageTranscript: null, storeSettled: true, durationMs: 61_000, utteranceCount: 1, gapCount: 0, stalePartialIds: [] }));
  await page.locator("[data-testid=notes-blocked]").getByText(blocker.sentence).waitFor();
  await page.screenshot({ path: join(shotsDir, "recorder-notes-blocked.png") });
  await page.click("[data-testid=open-ended-meeting]");
  await h.until(page, () => window.__fake.calls.some((x) => x.cmd === "meeting_detail" && x.args.meetingId === "01JFMEET"));
  await page.locator("[data-testid=meeting-detail]").waitFor();
  await page.context().close();
});
