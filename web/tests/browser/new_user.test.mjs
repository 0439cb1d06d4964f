// What a new user reads in Setup, Home, Models, Privacy and About, against the core host in each
// state a build of this repository meets on a user's machine: no hub it may download from (the
// placeholder pins and the public hub), a speech model added from a folder that is then gone, no
// local model server and no route for meeting notes, and a mirror that serves the models. Each
// state's pages are shot under web/test-output/new-user-*.png. The user adds the dictation model
// from a folder of theirs the way the page offers it, and dictates with it.
import { test } from "node:test";
import assert from "node:assert/strict";
import { chmodSync, cpSync, mkdirSync, mkdtempSync, readFileSync, readdirSync, rmSync, writeFileSync } from "node:fs";
import { createHash } from "node:crypto";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { startHarness, shotWhole, shotsDir } from "./harness.mjs";

const INSTANT = "nemotron-speech-streaming-en-0.6b";
const sha256 = (file) => createHash("sha256").update(readFileSync(file)).digest("hex");
// `whole`: the pane's scrolled part too (About's credits run long; its first screen says it all).
const shot = (page, name, whole = true) =>
  whole ? shotWhole(page, join(shotsDir, `new-user-${name}.png`)) : page.screenshot({ path: join(shotsDir, `new-user-${name}.png`) });
const shown = (page) => page.locator("body").innerText();

// What no page of a build that cannot download may say: a download it cannot make, "yet", a
// cleanup "in use" that cannot run, or that everything is ready.
function saysOnlyWhatIsTrue(text, where) {
  const rest = text.replace(/can't download/g, "");
  assert.doesNotMatch(rest, /download/i, `${where} speaks of a download: ${text}`);
  assert.doesNotMatch(text, /\byet\b/i, `${where} says "yet": ${text}`);
  assert.doesNotMatch(text, /In use/, `${where} claims a use: ${text}`);
  assert.doesNotMatch(text, /Everything is ready/, `${where} claims all is ready: ${text}`);
}

// A folder of the user's holding the tiny Instant model's files, as they would copy them there.
function userModelFolder(home, testModels) {
  const folder = join(home, "My models", "instant");
  mkdirSync(folder, { recursive: true });
  cpSync(join(testModels, "nemotron"), folder, { recursive: true });
  return folder;
}

async function withHarness(args, body) {
  const h = await startHarness(args);
  try {
    await body(h);
    assert.deepEqual(h.problems, [], "the pages logged errors");
  } finally {
    await h.close();
  }
}

const root = mkdtempSync(join(tmpdir(), "velto-new-user-"));

test("a build that cannot download says so everywhere, and a model added from a folder dictates", async () => {
  await withHarness(["--no-hub", "--no-update-service", "--root", root], async (h) => {
    await h.host.invoke("set_user_name", { name: "Ann" });
    const paths = await h.host.call("paths");

    // Setup: the microphone's answer is shown, then the speech models say what this build does.
    await h.host.call("setup", { step: "dictation_and_meetings" });
    const page = await h.open();
    await page.waitForSelector(".setup[data-screen=dictation_and_meetings]");
    await page.getByRole("button", { name: "Allow the microphone" }).click();
    // This machine's sound server offers a microphone: nothing stands in the way.
    assert.deepEqual((await h.host.invoke("request_microphone")).items, []);
    await page.getByTestId("microphone-answer").getByText("Nothing needs allowing on this computer: Velto can use the microphone.").waitFor();
    await shot(page, "setup-microphone");

    await page.click("[data-testid=setup-next]");
    await page.waitForSelector(".setup[data-screen=models]");
    const dictation = page.locator("[data-testid=included-downloads] [data-role=dictation]");
    await h.until(page, () => document.querySelector("[data-testid=included-downloads] [data-role=dictation]")?.dataset.state === "unavailable");
    await page.getByTestId("setup-models-intro").getByText("this build can't download: add their files from a folder", { exact: false }).waitFor();
    await dictation.getByText("This build can't download it: add its files from a folder.", { exact: false }).waitFor();
    assert.equal(await page.getByTestId("included-download").count(), 0);
    assert.equal(await dictation.getByRole("button", { name: "Add from a folder… for the dictation model" }).count(), 1);
    saysOnlyWhatIsTrue(await shown(page), "the setup's speech models");
    await shot(page, "setup-models-no-download");
    await h.host.call("setup", { step: "how_to_use" });
    await h.reopen(page);
    await page.getByTestId("setup-not-ready").getByText("Add it in Settings › Models.", { exact: false }).waitFor();
    saysOnlyWhatIsTrue(await shown(page), "the setup's last screen");
    await shot(page, "setup-end-no-model");
    await h.host.call("setup", {});

    // Home: what stops dictation, and what cannot run; nothing claims to be ready.
    await h.reopen(page, "home");
    await page.getByTestId("attention-list").getByText("Velto can't dictate: this build can't download its speech model.", { exact: false }).waitFor();
    await page.getByTestId("home-limit").getByText("Cleanup on this computer can't run", { exact: false }).waitFor();
    const notes = await h.host.invoke("meeting_notes_model_status");
    await page.getByTestId("home-limit").getByText(notes.blocker.sentence).waitFor();
    assert.equal(await page.getByTestId("all-clear").count(), 0);
    saysOnlyWhatIsTrue(await shown(page), "Home");
    await shot(page, "home-no-model");

    // The settings of what cannot run say why, with no download and no "yet".
    await h.reopen(page, "dictation_settings");
    await page.getByTestId("cleanup-cannot-run").waitFor();
    saysOnlyWhatIsTrue(await shown(page), "Dictation settings");
    await shot(page, "dictation-settings-no-local-server");
    await h.reopen(page, "meetings_settings");
    await page.getByTestId("notes-readiness").getByText("This computer offers no model for notes. Choose a cloud provider or your own server for them.").waitFor();
    saysOnlyWhatIsTrue(await shown(page), "Meeting settings");
    await shot(page, "meeting-settings-no-notes-route");

    // Models: nothing to download, no cleanup in use without a server.
    await h.reopen(page, "settings_models");
    await page.locator("[data-testid=asr-models]").getByText("Not on this computer").first().waitFor();
    const local = page.locator("[data-testid=local-models] li").first();
    await local.getByText("Needs a local model server, which this build does not have", { exact: false }).waitFor();
    saysOnlyWhatIsTrue(await shown(page), "Models");
    await shot(page, "models-no-model");

    // The user copied the model's files into a folder of theirs and adds it from there.
    const folder = userModelFolder(paths.home, paths.testModels);
    await h.host.call("chooser", { choose: folder });
    await page.getByRole("button", { name: "Add from a folder… for the Instant speech model" }).click();
    const confirm = page.getByRole("group", { name: "Keep the files of the Instant speech model" });
    await confirm.waitFor();
    for (const name of readdirSync(folder)) await confirm.getByText(sha256(join(folder, name))).waitFor();
    await confirm.getByText(`${folder} holds the Instant speech model.`, { exact: false }).waitFor();
    await shot(page, "models-confirm-files");
    await confirm.getByRole("button", { name: "Keep these files" }).click();
    await page.getByText(`Velto uses the Instant speech model from ${folder}.`).waitFor();
    await h.until(page, () => document.querySelector("[data-testid=included-downloads] [data-role=dictation]")?.dataset.state === "ready");
    const pins = JSON.parse(readFileSync(join(paths.data, "model-pins.json"), "utf8"));
    assert.equal(pins.models[0].folder, folder);
    await shot(page, "models-added-from-folder");

    // And dictates with it.
    const events = await h.dictate();
    const stages = events.filter((e) => e.event === "dictation-state").map((e) => e.payload.stage);
    assert.ok(stages.includes("delivered") || stages.includes("on_clipboard"), stages.join(" "));

    // The first run, even after its first dictation, is not a return.
    await h.reopen(page, "home");
    await page.getByText("Welcome, Ann.").waitFor();
    assert.equal(await page.getByText("Welcome back").count(), 0);
    await shot(page, "home-first-run");

    // The build has no telemetry or update service, and says so.
    await h.reopen(page, "settings_privacy");
    await page.getByTestId("no-telemetry").getByText("This build has no telemetry service, so Velto sends no usage figures anywhere.").waitFor();
    assert.equal(await page.getByTestId("telemetry").count(), 0);
    await shot(page, "privacy-no-telemetry");
    await h.reopen(page, "settings_about");
    await page.getByTestId("no-update-service").waitFor();
    assert.equal(await page.getByTestId("check-updates").count(), 0);
    await shot(page, "about-no-updates", false);

    // Without a microphone, asking for it says what is missing and what to do.
    for (const id of ["usb-mic", "headset", "builtin"]) await h.host.call("device", { id, present: false });
    await h.host.call("setup", { step: "dictation_and_meetings" });
    await h.reopen(page);
    await page.getByRole("button", { name: "Allow the microphone" }).click();
    await page.getByTestId("microphone-answer").getByText("Microphone: none connected. Connect", { exact: false }).or(page.getByTestId("microphone-answer").getByText("Microphone: none connected.", { exact: false })).first().waitFor();
    await shot(page, "setup-microphone-none");
    await h.host.call("setup", {});
    await page.context().close();
  });
});

test("a later run welcomes the user back, with the model still from their folder", async () => {
  await withHarness(["--no-hub", "--root", root], async (h) => {
    const page = await h.open({ hash: "home" });
    await h.settled(page);
    await page.getByText("Welcome back, Ann.").waitFor();
    await shot(page, "home-return");
    await page.context().close();
  });
  rmSync(root, { recursive: true, force: true });
});

test("a model whose folder is gone says where it was looked for, not that a download failed", async () => {
  const gone = mkdtempSync(join(tmpdir(), "velto-gone-"));
  try {
    // The pins of a model once added from a folder that has since been removed.
    const data = join(gone, "data");
    mkdirSync(data, { recursive: true });
    chmodSync(data, 0o700);
    const folder = join(gone, "home", "Models", "instant");
    const files = ["encoder.onnx", "encoder.onnx.data", "decoder_joint.onnx", "tokenizer.model"].map((name) => ({ name, size: 1, sha256: "0".repeat(64) }));
    writeFileSync(join(data, "model-pins.json"), JSON.stringify({ version: 1, models: [{ modelId: INSTANT, folder, files }] }));
    await withHarness(["--no-hub", "--root", gone], async (h) => {
      const page = await h.open({ hash: "settings_models" });
      await h.settled(page);
      const row = page.locator("[data-testid=included-downloads] [data-role=dictation]");
      await h.until(page, () => document.querySelector("[data-testid=included-downloads] [data-role=dictation]")?.dataset.state === "failed");
      await row.getByText(`${folder} is not there. Put the model's files in it, or add them from another folder in Settings › Models.`).waitFor();
      await row.getByRole("button", { name: "Look again" }).waitFor();
      await page.getByRole("button", { name: "Add from a folder… for the Instant speech model" }).waitFor();
      saysOnlyWhatIsTrue(await row.innerText(), "the folder model's row");
      await shot(page, "models-folder-gone");
      await h.reopen(page, "home");
      await page.getByTestId("attention-list").getByText("A speech model isn't in the folder Velto reads it from.").waitFor();
      saysOnlyWhatIsTrue(await page.getByTestId("attention-list").innerText(), "Home's items");
      await shot(page, "home-folder-gone");
      await page.context().close();
    });
  } finally {
    rmSync(gone, { recursive: true, force: true });
  }
});

test("with a mirror that serves the models, the setup says it downloads them", async () => {
  await withHarness([], async (h) => {
    await h.host.call("setup", { step: "models" });
    const page = await h.open();
    await page.waitForSelector(".setup[data-screen=models]");
    await h.until(page, () => document.querySelector("[data-testid=included-downloads] [data-role=dictation]")?.dataset.state === "ready");
    await page.getByTestId("setup-models-intro").getByText("It downloads its speech models once.", { exact: false }).waitFor();
    assert.equal(await page.locator("[data-testid=included-downloads] [data-role=dictation]").getByRole("button").count(), 0);
    await shot(page, "setup-models-mirror");
    await h.host.call("setup", {});
    await page.context().close();
  });
});
