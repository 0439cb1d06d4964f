// The features a user reaches only through a pane's smaller controls, walked in a real browser
// against the core host: Home's figures and History's list after a dictation, words and snippets
// changed where they stand, a saved voice's samples deleted and two voices merged, a project's
// meetings exported to a folder, and an update's download followed while it comes in.
import { test, after } from "node:test";
import assert from "node:assert/strict";
import { createServer } from "node:http";
import { mkdtempSync, readdirSync, readFileSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { harnessForFile, shotsDir } from "./harness.mjs";

// The update service on loopback: it offers a newer version whose package comes in two halves,
// the second once the test lets it go. Its signature is not the program's, so nothing installs.
const PACKAGE_BYTES = 400_000;
let releasePackage;
const packageReleased = new Promise((r) => (releasePackage = r));
const updates = createServer((req, res) => {
  const { port } = updates.address();
  if (req.url.startsWith("/pkg")) {
    res.writeHead(200, { "Content-Type": "application/octet-stream", "Content-Length": PACKAGE_BYTES });
    res.write(Buffer.alloc(PACKAGE_BYTES / 2, 1));
    void packageReleased.then(() => res.end(Buffer.alloc(PACKAGE_BYTES / 2, 2)));
    return;
  }
  const pkg = { url: `http://127.0.0.1:${port}/pkg.zip`, signature: "dW50cnVzdGVk" };
  res.writeHead(200, { "Content-Type": "application/json" });
  res.end(JSON.stringify({ version: "99.0.0", notes: null, pub_date: "2026-12-01T00:00:00Z", platforms: { "linux-x86_64": pkg, "linux-aarch64": pkg } }));
});
await new Promise((r) => updates.listen(0, "127.0.0.1", r));
// The host this file starts asks this service (its environment is this process's).
process.env.VELTO_CORE_HOST_UPDATES = `http://127.0.0.1:${updates.address().port}/latest.json`;
after(() => {
  releasePackage();
  updates.close();
});

let s;
const h = harnessForFile(async (harness) => {
  const host = harness.host;
  await host.invoke("add_vocabulary_entry", { spoken: "jay son", written: "JSON" });
  await host.invoke("add_snippet", { trigger: "sig", expansion: "Best, Ann" });
  const planning = (await host.call("meeting", { title: "Weekly planning", project: "Lighthouse", minutesAgo: 180, lines: [{ speaker: "me", text: "Shall we start with the release?" }], speakers: [{ label: "me", localId: 0 }] })).meetingId;
  const review = (await host.call("meeting", { title: "Design review", project: "Lighthouse", minutesAgo: 60, lines: [{ speaker: "me", text: "The new layout reads better." }], speakers: [{ label: "me", localId: 0 }] })).meetingId;
  const marta = (await host.call("voice", { name: "Marta", samples: [{ meeting: planning }, { meeting: review }] })).personId;
  const again = (await host.call("voice", { name: "Marta K", samples: [{ meeting: review }] })).personId;
  s = { planning, review, marta, again };
});

test("Home's figures and History's list follow a dictation made while they are open", async () => {
  const home = await h.open({ hash: "home" });
  const history = await h.open({ hash: "dictation_history" });
  for (const page of [home, history]) {
    await h.settled(page);
    await h.listening(page, "history-changed");
  }
  await home.getByText("this week", { exact: false }).first().waitFor();
  // The week's dictations are Home's first figure; History lists every row (there are few).
  const dictations = () => Number(document.querySelector(".stat .stat-value").textContent);
  const rows = () => document.querySelectorAll(".history-row").length;
  const before = { home: await home.evaluate(dictations), history: await history.evaluate(rows) };
  await h.dictate();
  await h.until(home, (n) => Number(document.querySelector(".stat .stat-value").textContent) === n, before.home + 1);
  await h.until(history, (n) => document.querySelectorAll(".history-row").length === n, before.history + 1);
  await history.getByText(before.history === 0 ? "1 dictation" : `${before.history + 1} dictations`, { exact: true }).waitFor();
  await home.screenshot({ path: join(shotsDir, "home-after-dictation.png") });
  await history.screenshot({ path: join(shotsDir, "history-after-dictation.png") });
  await home.context().close();
  await history.context().close();
});

test("a word and a snippet are changed where they stand", async () => {
  const page = await h.open({ hash: "dictation_words" });
  await h.settled(page);
  await page.getByRole("button", { name: "Edit jay son" }).click();
  await page.getByLabel("Spoken of jay son").fill("jason");
  await page.getByLabel("Written of jay son").fill("JSON file");
  await page.getByRole("button", { name: "Save" }).click();
  await page.locator("[data-testid=vocabulary]").getByText("JSON file").waitFor();
  await page.getByRole("button", { name: "Edit sig" }).click();
  await page.getByLabel("Expansion of sig").fill("Kind regards, Ann");
  await page.getByLabel("Trigger of sig").press("Enter");
  await page.locator("[data-testid=snippets]").getByText("Kind regards, Ann").waitFor();
  // An emptied trigger cannot be saved.
  await page.getByRole("button", { name: "Edit sig" }).click();
  await page.getByLabel("Trigger of sig").fill("");
  assert.equal(await page.getByRole("button", { name: "Save" }).isDisabled(), true);
  await page.getByRole("button", { name: "Cancel" }).click();
  await page.screenshot({ path: join(shotsDir, "words-edited.png") });
  const settings = await h.host.invoke("get_settings");
  assert.deepEqual(settings.vocabulary, [{ spoken: "jason", written: "JSON file" }]);
  assert.deepEqual(settings.snippets, [{ trigger: "sig", expansion: "Kind regards, Ann" }]);
  assert.deepEqual((await h.lastCall("update_vocabulary_entry")).args, { originalSpoken: "jay son", spoken: "jason", written: "JSON file" });
  await page.context().close();
});

test("a saved voice's samples are listed and one deleted; two voices of one person are merged", async () => {
  const page = await h.open({ hash: "meetings_voices" });
  await h.settled(page);
  // Each voice's samples button says whose they are.
  await page.getByRole("button", { name: "Samples of Marta", exact: true }).click();
  const samples = page.getByRole("list", { name: "Voice samples of Marta" });
  await samples.locator("li").nth(1).waitFor();
  assert.equal(await samples.locator("li").count(), 2);
  await samples.locator("li").first().getByRole("button", { name: /^Delete the voice sample/ }).click();
  await h.until(page, () => document.querySelector('[aria-label="Voice samples of Marta"]').children.length === 1);
  assert.equal((await h.host.invoke("saved_voice_detail", { personId: s.marta })).voiceprints.length, 1);
  await page.getByText("1 voice sample ·", { exact: false }).first().waitFor();
  await page.screenshot({ path: join(shotsDir, "voices-samples.png") });

  const again = page.locator("[data-testid=voices] > li").filter({ hasText: /^Marta K/ });
  await page.getByRole("button", { name: "Samples of Marta K", exact: true }).click();
  await again.getByLabel("Same person as").selectOption({ label: "Marta" });
  await again.getByRole("button", { name: "Merge" }).click();
  await h.until(page, () => document.querySelectorAll("[data-testid=voices] > li").length === 1);
  assert.deepEqual((await h.host.invoke("list_saved_voices")).map((v) => v.name), ["Marta"]);
  assert.deepEqual((await h.lastCall("merge_saved_voices")).args, { from: s.again, into: s.marta });
  await page.context().close();
});

test("a project's meetings are exported to the folder the user picks, and copied", async () => {
  const folder = mkdtempSync(join(tmpdir(), "velto-export-"));
  try {
    const page = await h.open({ hash: "meetings_past" });
    await h.settled(page);
    const project = page.locator("[data-testid=projects] li").filter({ hasText: "Lighthouse" });
    await project.getByText("2 meetings").waitFor();
    // The folder dialog closed without a choice: nothing is written and nothing is said.
    const exportButton = project.getByRole("button", { name: "Export Lighthouse to a folder" });
    await exportButton.click();
    await h.called("export_project_folder");
    await h.until(page, () => ![...document.querySelectorAll("[data-testid=projects] button")].some((b) => b.disabled));
    assert.equal(await page.getByRole("status").filter({ hasText: "saved to" }).count(), 0);
    assert.equal(await page.getByRole("alert").count(), 0);
    await h.host.call("chooser", { choose: folder });
    await exportButton.click();
    await page.getByRole("status").filter({ hasText: /^2 files saved to / }).waitFor();
    const shown = (await page.getByRole("status").filter({ hasText: /^2 files saved to / }).textContent()).replace(/^2 files saved to /, "");
    const files = readdirSync(shown).filter((f) => f.endsWith(".md"));
    assert.equal(files.length, 2, files.join(", "));
    assert.ok(shown.startsWith(folder), shown);
    assert.match(files.map((f) => readFileSync(join(shown, f), "utf8")).join("\n"), /The new layout reads better\./);
    await project.getByRole("button", { name: "Copy Lighthouse as Markdown" }).click();
    await page.getByText("Lighthouse is on the clipboard as Markdown.").waitFor();
    await page.screenshot({ path: join(shotsDir, "projects.png") });
    await page.context().close();
  } finally {
    rmSync(folder, { recursive: true, force: true });
  }
});

test("an update's download shows how far it has come, also on About opened again, and its failed check says why", async () => {
  const page = await h.open({ hash: "settings_about" });
  await h.settled(page);
  // The check the program runs at start may have found it already; else the user asks.
  const available = page.getByText("Velto 99.0 is available");
  await available.or(page.locator("[data-testid=check-updates]")).first().waitFor();
  if (!(await available.isVisible())) await page.click("[data-testid=check-updates]");
  await available.waitFor();
  await h.listening(page, "update-download-progress");
  await page.getByRole("button", { name: "Install" }).click();
  const progress = page.locator("[data-testid=update-progress]");
  // The core has the first half, as its events say; the page shows the last of them.
  const half = (e) => e.event === "update-download-progress" && e.payload.downloadedBytes === PACKAGE_BYTES / 2;
  const sent = await h.eventually(async () => (await h.host.call("events", {})).find(half)).catch(async (e) => {
    const seen = (await h.host.call("events", {})).filter((x) => x.event.startsWith("update")).slice(-3);
    throw new Error(`${e.message}; the updater's last events ${JSON.stringify(seen)}; the page says ${(await page.getByRole("alert").allTextContents()).join(" | ")}`);
  });
  assert.equal(sent.payload.totalBytes, PACKAGE_BYTES);
  await progress.getByText("Downloading the update: 200 KB of 400 KB").waitFor();
  await page.screenshot({ path: join(shotsDir, "update-progress.png") });
  // The install goes on while the user is elsewhere; About opened again shows where it is.
  await page.click("[data-testid=nav-home]");
  await page.click("[data-testid=nav-settings_about]");
  await progress.getByText("Downloading the update: 200 KB of 400 KB").waitFor();
  releasePackage();
  // The package is not signed with the program's key: the install stops and says so.
  await page.getByRole("alert").filter({ hasText: "The update signature is not in the minisign format." }).waitFor();
  // The download is over: its line does not stay to say it is still coming in.
  await progress.waitFor({ state: "detached" });
  await page.context().close();
});

test("the hosted model's context size is saved, refused when not a number, and cleared", async () => {
  await h.host.invoke("set_cleanup_mode", { mode: "cloud" });
  const page = await h.open({ hash: "dictation_settings" });
  await h.settled(page);
  const field = page.locator("[data-testid=cloud-context-tokens]");
  const save = async (text) => {
    await field.fill(text);
    await field.press("Enter");
  };
  await save("32000");
  await h.eventually(async () => (await h.host.invoke("get_settings")).cleanupPrimaryContextTokens === 32000);
  // Opened again, the field shows what the core keeps.
  await h.reopen(page, "dictation_settings");
  assert.equal(await field.inputValue(), "32000");
  await save("lots");
  await page.getByRole("alert").filter({ hasText: "Enter the context size as a whole number of tokens." }).waitFor();
  assert.equal((await h.host.invoke("get_settings")).cleanupPrimaryContextTokens, 32000);
  await save("");
  await h.eventually(async () => (await h.host.invoke("get_settings")).cleanupPrimaryContextTokens === null);
  await h.host.invoke("set_cleanup_mode", { mode: "off" });
  await page.context().close();
});

test("meeting settings say whether notes can be written, and follow a change of who writes them", async () => {
  const page = await h.open({ hash: "meetings_settings" });
  await h.settled(page);
  const line = page.locator("[data-testid=notes-readiness]");
  const status = await h.host.invoke("meeting_notes_model_status");
  const text = await line.textContent();
  if (status.capability.kind === "modelMissing" && status.displayName) assert.ok(text.startsWith(`${status.displayName} is not on this computer (`), text);
  await page.screenshot({ path: join(shotsDir, "meeting-settings-notes.png") });
  // The user moves cleanup to a hosted provider and has notes written there too: refused until
  // the provider has its key, and then the line names who writes them.
  await page.click("[data-testid=nav-dictation_settings]");
  await page.selectOption("[data-testid=cleanup-mode]", "cloud");
  await h.eventually(async () => (await h.host.invoke("get_settings")).cleanupMode === "cloud");
  await page.click("[data-testid=nav-meetings_settings]");
  const viaCleanup = page.getByRole("switch", { name: "Write notes with the cleanup provider" });
  await viaCleanup.click();
  await page.getByRole("alert").filter({ hasText: "Add your OpenAI key first." }).waitFor();
  assert.equal(await viaCleanup.getAttribute("aria-checked"), "false");
  assert.equal(await line.textContent(), text);
  await h.host.invoke("set_api_key", { provider: "openai", key: "sk-test" });
  await viaCleanup.click();
  await line.getByText("Written by OpenAI.", { exact: true }).waitFor();
  assert.equal((await h.host.invoke("meeting_notes_model_status")).capability.kind, "remoteReady");
  await h.host.invoke("set_meeting_notes_use_cleanup_provider", { choice: { kind: "off" } });
  await h.host.invoke("clear_api_key", { provider: "openai" });
  await h.host.invoke("set_cleanup_mode", { mode: "off" });
  await page.context().close();
});

test("the meeting being recorded is described, filed and linked to its calendar event while it runs, and a restart waits for it", async () => {
  await h.host.call("calendar", { title: "Budget review", startsInMinutes: -5 });
  const page = await h.open({ hash: "meetings_recorder" });
  await h.settled(page);
  await page.click("[data-testid=start-meeting]");
  await page.locator("[data-testid=meeting-description]").waitFor();
  const live = (await h.host.invoke("list_meetings")).find((m) => m.state === "recording");
  assert.ok(live, "a meeting records");
  // The speakers heard so far are asked for, so a recorder opened mid-meeting shows them.
  assert.ok((await h.calls()).some((c) => c.cmd === "meeting_speakers" && c.args.meetingId === live.id));
  await page.fill("[data-testid=meeting-description]", "Budget for the next quarter.");
  await page.click("[data-testid=meeting-description-save]");
  await h.eventually(async () => (await h.host.invoke("get_meeting_context", { meetingId: live.id })).text === "Budget for the next quarter.");
  await page.fill("[data-testid=meeting-project]", "Finance");
  await page.locator("[data-testid=meeting-project]").press("Enter");
  await h.eventually(async () => (await h.host.invoke("get_meeting_project", { meetingId: live.id })) === "Finance");
  // The calendar's meeting under way is offered; picked, the meeting carries its invite.
  const event = (await h.host.invoke("list_calendar_around_now", { utcOffsetMinutes: 0 })).meetings.find((m) => m.title === "Budget review");
  assert.ok(event, "the calendar lists the meeting");
  const pick = page.getByLabel("Calendar event");
  await pick.selectOption(event.choiceId);
  await page.locator("[data-testid=live-invite]").getByText("Budget review · Ada").waitFor();
  assert.equal((await h.host.invoke("meeting_invite", { meetingId: live.id })).choiceId, event.choiceId);
  await page.screenshot({ path: join(shotsDir, "recorder-this-meeting.png") });
  await pick.selectOption("");
  await page.locator("[data-testid=live-invite]").getByText("Not linked to an event.").waitFor();
  assert.equal((await h.host.invoke("meeting_invite", { meetingId: live.id })).choiceId, null);
  await page.click("[data-testid=nav-settings_general]");
  await page.click("[data-testid=restart-velto]");
  await page.getByRole("alert").filter({ hasText: "Finish the meeting or dictation first." }).waitFor();
  await page.click("[data-testid=nav-meetings_recorder]");
  await page.click("[data-testid=stop-meeting]");
  await h.eventually(async () => (await h.host.invoke("list_meetings")).every((m) => m.state !== "recording"));
  await page.context().close();
});

test("local cleanup names the model it uses and whether it is here", async () => {
  await h.host.invoke("set_cleanup_mode", { mode: "local" });
  const page = await h.open({ hash: "dictation_settings" });
  await h.settled(page);
  const info = await h.host.invoke("get_local_cleanup_info");
  const text = await page.locator("[data-testid=local-cleanup-info]").textContent();
  assert.ok(text.includes(info.displayName), text);
  // A cleanup is claimed only where one can run, and Models is offered only where it can help:
  // without a local model server it cannot.
  assert.equal(text.startsWith("Cleans up with"), info.installed && info.runtimeInstalled, text);
  assert.equal(text.includes("Models says how to get it"), info.runtimeInstalled && !info.installed, text);
  const note = page.locator("[data-testid=cleanup-cannot-run]");
  assert.equal(await note.count(), info.installed && info.runtimeInstalled ? 0 : 1);
  if (!info.runtimeInstalled) assert.match(await note.textContent(), /no local model server/);
  await h.host.invoke("set_cleanup_mode", { mode: "off" });
  await page.context().close();
});
