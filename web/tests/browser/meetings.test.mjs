// The meeting views in a real browser against the core host: a saved meeting's controls reach
// the program's commands, the recorder follows a meeting the core records from the fake audio
// host, and the meeting, paste-check, prompt and permission views render, light and dark.
import { test } from "node:test";
import assert from "node:assert/strict";
import { join } from "node:path";
import { harnessForFile, shotsDir, unlabelled, selectWords } from "./harness.mjs";
import { WEEKLY, addWeekly } from "./seed.mjs";

let marta;
const h = harnessForFile(async (harness) => {
  await harness.host.invoke("set_user_name", { name: "Ann" });
  marta = (await harness.host.call("voice", { name: "Marta" })).personId;
});

// A fresh copy of the weekly meeting for each control: each changes it.
const weekly = () => addWeekly(h.host, marta);

const m1 = { meetingId: "m1" };
const MEETING = [
  [(p) => p.getByLabel("Done: Write the release note").click(), "set_action_item_state", { ...m1, seq: 1, state: "done" }],
  [(p) => p.getByRole("button", { name: "Keep" }).click(), "set_action_item_state", { ...m1, seq: 2, state: "confirmed" }],
  [(p) => p.getByLabel("Who does “Send the changelog to support”").selectOption("Marta"), "set_action_item_assignee", { ...m1, seq: 2, assignee: { kind: "label", value: "Marta" } }],
  [async (p) => { await p.getByLabel("Who does “Send the changelog to support”").selectOption({ label: "Someone else…" }); await p.getByLabel("Who does “Send the changelog to support”").fill("Ines"); await p.keyboard.press("Enter"); },
    "set_action_item_assignee", { ...m1, seq: 2, assignee: { kind: "text", value: "Ines" } }],
  [async (p) => { await p.getByLabel("New action item").fill("Order cake"); await p.keyboard.press("Enter"); }, "add_action_item", { ...m1, text: "Order cake" }],
  [async (p) => { await p.fill("[data-testid=meeting-description]", "Beta planning."); await p.click("[data-testid=meeting-description-save]"); }, "set_meeting_context", { ...m1, text: "Beta planning." }],
  [async (p) => { await p.fill("[data-testid=meeting-project]", "Beacon"); await p.keyboard.press("Enter"); }, "set_meeting_project", { ...m1, project: "Beacon" }],
  [async (p) => { await p.getByLabel("Add a tag").fill("beta"); await p.keyboard.press("Enter"); }, "set_meeting_tags", { ...m1, tags: ["release", "beta"] }],
  [(p) => p.getByLabel("Remove tag release").click(), "set_meeting_tags", { ...m1, tags: [] }],
  [async (p) => { await p.getByRole("button", { name: "Name" }).last().click(); await p.getByLabel("Name for Speaker 2").fill("Jonas"); await p.keyboard.press("Enter"); }, "name_meeting_speaker", { ...m1, localId: 2, name: "Jonas", remember: true }],
  [(p) => p.getByRole("button", { name: "Yes" }).click(), "confirm_meeting_speaker", { ...m1, localId: 2 }],
  [(p) => p.getByRole("button", { name: "No", exact: true }).click(), "reject_meeting_speaker_suggestion", { ...m1, localId: 2 }],
  [(p) => p.getByLabel("Merge Speaker 2 into").selectOption({ label: "Marta" }), "merge_meeting_speakers", { ...m1, fromLocal: 2, intoLocal: 1 }],
  [async (p, id) => { await selectWords(p, [`${id}:2`, "build went"]); await p.selectOption("[data-testid=give-to]", { label: "Ann" }); await p.click("[data-testid=give-words]"); },
    "give_meeting_words", { ...m1, pieces: [{ rowId: "m1:2", revision: 0, start: 4, end: 14 }], to: { kind: "speaker", localId: 0 } }],
  [async (p, id) => { await selectWords(p, [`${id}:3`, "release note"], [`${id}:4`, "Could"]); await p.selectOption("[data-testid=give-to]", { label: "Someone new…" }); await p.getByLabel("Their name").fill("Ines"); await p.click("[data-testid=give-words]"); },
    "give_meeting_words", { ...m1, pieces: [{ rowId: "m1:3", revision: 0, start: 20, end: 50 }, { rowId: "m1:4", revision: 0, start: 0, end: 5 }], to: { kind: "name", name: "Ines" } }],
  [(p) => p.click("[data-testid=meeting-export]"), "export_meeting_markdown", { ...m1, withTranscript: true }],
  [(p) => p.click("[data-testid=notes-regenerate]"), "regenerate_meeting_notes", { ...m1, keepItems: true }],
  [async (p) => { await p.click("[data-testid=meeting-delete]"); await p.click("[data-testid=meeting-delete-confirm]"); }, "delete_meeting", m1],
];

test("a saved meeting's controls call their commands with the right arguments", async () => {
  const page = await h.open();
  for (const [act, cmd, args] of MEETING) {
    const id = await weekly();
    await h.reopen(page, "meetings_past");
    await page.click(`[data-testid=open-${id}]`);
    await page.locator("[data-testid=meeting-detail]").waitFor();
    const before = (await h.calls()).length;
    await act(page, id);
    await h.called(cmd, before).catch((e) => {
      throw new Error(`${cmd}: ${e.message}`);
    });
    // The table writes the meeting's id as "m1"; each copy has its own.
    const want = JSON.parse(JSON.stringify(args).replaceAll('"m1', `"${id}`));
    assert.deepEqual((await h.lastCall(cmd)).args, want, cmd);
  }
  await page.context().close();
});

test("the recorder follows a meeting the core records from the fake audio host", async () => {
  for (const scheme of ["light", "dark"]) {
    const page = await h.open({ scheme, hash: "meetings_recorder" });
    await h.settled(page);
    await h.listening(page, "meeting-phase");
    const status = () => page.locator("[data-testid=meeting-status]").textContent();
    await page.click("[data-testid=start-meeting]");
    await page.locator("[data-testid=stop-meeting]").waitFor();
    await h.until(page, () => /Recording/.test(document.querySelector("[data-testid=meeting-status]").textContent));
    // Both tracks' levels, as the meeting's level events carry them.
    await h.until(page, () => document.querySelectorAll(".level-state").length === 2);
    await page.screenshot({ path: join(shotsDir, `recorder-live-${scheme}.png`) });
    await page.click("[data-testid=pause-meeting]");
    await page.getByRole("button", { name: "Resume" }).waitFor();
    assert.match(await status(), /Paused/);
    await page.getByRole("button", { name: "Resume" }).click();
    await h.until(page, () => /Recording/.test(document.querySelector("[data-testid=meeting-status]").textContent));
    // Another pane and back: the meeting is still followed.
    await page.click("[data-testid=nav-meetings_past]");
    await page.click("[data-testid=nav-meetings_recorder]");
    await page.locator("[data-testid=stop-meeting]").waitFor();
    await page.click("[data-testid=stop-meeting]");
    await page.locator("[data-testid=start-meeting]").waitFor({ timeout: 60_000 });
    await page.screenshot({ path: join(shotsDir, `recorder-ended-${scheme}.png`) });
    await page.context().close();
  }
});

test("a recorder opened while a meeting records shows it recording, its Stop and what was said so far", async () => {
  await h.host.invoke("start_meeting");
  const id = await h.eventually(async () => (await h.host.invoke("list_meetings")).find((m) => m.state === "recording")?.id);
  // The fake microphone speaks: wait for the core to have kept a line before the page opens.
  const [said] = await h.eventually(async () => {
    const d = await h.host.invoke("meeting_detail", { meetingId: id }).catch(() => null);
    return d?.utterances.length ? d.utterances : null;
  });
  // A window only a little taller than the recorder's top.
  const height = 360;
  const page = await h.open({ hash: "meetings_recorder", viewport: { width: 1100, height } });
  await h.settled(page);
  await page.locator("[data-testid=stop-meeting]").waitFor();
  assert.match(await page.locator("[data-testid=meeting-status]").textContent(), /Recording/);
  assert.equal(await page.locator("[data-testid=start-meeting]").count(), 0);
  // The line heard before the page opened, at its own place in the meeting.
  const at = `${Math.floor(said.atMs / 60_000)}:${String(Math.floor(said.atMs / 1000) % 60).padStart(2, "0")}`;
  await page.locator("[data-testid=live-transcript] li", { has: page.locator(".line-at", { hasText: at }) }).getByText(said.text.trim()).first().waitFor();
  await page.screenshot({ path: join(shotsDir, "recorder-opened-mid-meeting.png") });
  // Following the transcript takes the pane to its end: Stop stays in reach there.
  assert.ok(await page.evaluate(() => { const p = document.querySelector(".pane"); p.scrollTop = p.scrollHeight; return p.scrollTop > 0; }), "the recorder fits the window");
  const stop = await page.locator("[data-testid=stop-meeting]").boundingBox();
  assert.ok(stop.y >= 0 && stop.y + stop.height <= height, `Stop is out of view: ${JSON.stringify(stop)}`);
  assert.ok(await page.evaluate(({ x, y }) => document.elementFromPoint(x, y)?.closest("[data-testid=stop-meeting]") != null, { x: stop.x + stop.width / 2, y: stop.y + stop.height / 2 }), "Stop is covered");
  await page.screenshot({ path: join(shotsDir, "recorder-followed-to-the-end.png") });
  await page.click("[data-testid=stop-meeting]");
  await page.locator("[data-testid=start-meeting]").waitFor({ timeout: 60_000 });
  await page.context().close();
});

test("the meeting, check, prompt and permission views render, light and dark", async () => {
  for (const scheme of ["light", "dark"]) {
    const id = await weekly();
    const page = await h.open({ scheme, hash: "meetings_past" });
    await h.settled(page);
    await page.click(`[data-testid=open-${id}]`);
    await page.locator("[data-testid=meeting-detail]").getByText("The beta ships on Friday").waitFor();
    assert.ok((await page.locator("[data-testid=speakers] .strong").allTextContents()).some((t) => t.startsWith("Marta")));
    await page.screenshot({ path: join(shotsDir, `meeting-detail-${scheme}.png`), fullPage: true });
    if (scheme === "light") assert.deepEqual(await unlabelled(page), [], "meeting detail: controls without a name");
    await page.click("[data-testid=meeting-copy]");
    await page.getByText("The meeting is on the clipboard as Markdown.").waitFor();
    await h.reopen(page, "dictation_settings");
    await page.click("[data-testid=open-paste-check]");
    await page.locator("[data-testid=paste-check]").waitFor();
    if (scheme === "light") assert.deepEqual(await unlabelled(page), [], "paste check: controls without a name");
    await page.screenshot({ path: join(shotsDir, `paste-check-${scheme}.png`) });
    await page.keyboard.press("Escape");
    await page.locator("[data-testid=paste-check]").waitFor({ state: "detached" });
    await page.getByText("Show the cleanup prompt").click();
    await page.locator("[data-testid=prompt-preview]").getByText("Filled with a sample dictation", { exact: false }).waitFor();
    await page.locator("[data-testid=prompt-preview]").scrollIntoViewIfNeeded();
    await page.screenshot({ path: join(shotsDir, `prompt-preview-${scheme}.png`) });
    await h.reopen(page, "settings_privacy");
    await page.locator("[data-testid=permissions]").waitFor();
    await page.screenshot({ path: join(shotsDir, `permissions-${scheme}.png`) });
    await page.context().close();
  }
});

test("a meeting's page says why notes are missing and opens the page that fixes it", async () => {
  // The host's hub has no notes model: nothing on this computer can write them.
  const status = await h.host.invoke("meeting_notes_model_status");
  assert.ok(status.blocker, "the core names what is missing");
  const { notes: _, ...withoutNotes } = WEEKLY;
  const id = (await h.host.call("meeting", { ...withoutNotes, items: [], title: "No notes yet" })).meetingId;
  const page = await h.open({ hash: "meetings_past" });
  await h.settled(page);
  await page.click(`[data-testid=open-${id}]`);
  await page.locator("[data-testid=notes-blocked]").getByText(status.blocker.sentence).waitFor();
  assert.equal(await page.locator("[data-testid=notes-regenerate]").count(), 0);
  await page.screenshot({ path: join(shotsDir, "meeting-notes-blocked.png") });
  await page.click("[data-testid=notes-fix]");
  await h.until(page, (want) => document.querySelector(".shell").dataset.pane === want, status.blocker.page);
  await page.context().close();
});

test("a meeting filed under another project shows it in the list and the projects once the user goes back", async () => {
  const id = await weekly();
  const page = await h.open({ hash: "meetings_past" });
  await h.settled(page);
  await page.click(`[data-testid=open-${id}]`);
  await page.fill("[data-testid=meeting-project]", "Harbour");
  await page.keyboard.press("Enter");
  await h.eventually(async () => (await h.host.invoke("get_meeting_project", { meetingId: id })) === "Harbour");
  await page.click("[data-testid=meeting-back]");
  await page.locator("[data-testid=projects]").getByText("Harbour").waitFor();
  await page.locator(`[data-testid=open-${id}]`).getByText("· Harbour", { exact: false }).waitFor();
  await page.context().close();
});
