// The settings panes' main paths against the core host, each as a user walks it: what the page
// shows is what the core stored, and a change sticks. The host starts with its speech model's
// download held at the hub, so the included models show each of their states (first, while the
// download is still waiting for the hub).
import { test } from "node:test";
import assert from "node:assert/strict";
import { mkdirSync, readFileSync, existsSync } from "node:fs";
import { join } from "node:path";
import { harnessForFile, shotsDir } from "./harness.mjs";

const held = "encoder.onnx";
const h = harnessForFile(null, ["--hold", held]);
const settings = () => h.host.invoke("get_settings");

test("the included models show fetching, failed and ready as the hub answers", async () => {
  const page = await h.open({ hash: "settings_models" });
  await h.settled(page);
  await h.listening(page, "included-downloads-changed");
  const state = (role) => page.locator(`[data-testid=included-downloads] [data-role=${role}]`).getAttribute("data-state");
  await h.until(page, () => document.querySelector("[data-testid=included-downloads] [data-role=dictation]")?.dataset.state === "fetching");
  // Nothing to start while one is under way; the models no local server here could run say so.
  assert.equal(await state("cleanup"), "unavailable");
  await page.locator("[data-testid=included-downloads] [data-role=cleanup]").getByText("This build has no local model server to run it.").waitFor();
  assert.equal(await page.locator("[data-testid=included-download]").count(), 0);
  await page.screenshot({ path: join(shotsDir, "models-fetching-light.png"), fullPage: true });
  // The connection drops in the model's next file: its failure as the core wrote it, and a way
  // to try again, which fetches it whole.
  await h.host.call("hub", { interrupt: "encoder.onnx.data", after: 16 });
  await h.host.call("hub", { release: held });
  await h.until(page, () => document.querySelector("[data-testid=included-downloads] [data-role=dictation]")?.dataset.state === "failed");
  const failure = (await h.host.invoke("included_downloads_status")).find((r) => r.role === "dictation").fetch.error;
  await page.locator("[data-testid=included-downloads] [data-role=dictation]").getByText(failure).waitFor();
  await page.screenshot({ path: join(shotsDir, "models-failed-light.png"), fullPage: true });
  // The page asks for the rows again once its start is answered; the core's answer, taken at
  // once, reaches the page only after the download's own "ready" has: an older answer must not
  // put the row back.
  let heldReply;
  const handed = new Promise((resolve) => (heldReply = resolve));
  await page.route("**/__velto/invoke", async (route) => {
    if (JSON.parse(route.request().postData() ?? "{}").cmd !== "included_downloads_status") return route.continue();
    const answer = await route.fetch();
    await h.until(page, () => document.querySelector("[data-testid=included-downloads] [data-role=dictation]")?.dataset.state === "ready");
    await route.fulfill({ response: answer });
    heldReply();
  });
  await page.locator("[data-testid=included-downloads] [data-role=dictation]").getByRole("button", { name: "Try again" }).click();
  await handed;
  await page.unroute("**/__velto/invoke");
  // Two frames: the page has read the answer and drawn what it made of it.
  await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
  await h.until(page, () => document.querySelector("[data-testid=included-downloads] [data-role=dictation]")?.dataset.state === "ready").catch(async (e) => {
    const row = await page.locator("[data-testid=included-downloads] [data-role=dictation]").textContent();
    throw new Error(`${e.message}: the row says "${row}"; the page says "${(await page.getByRole("alert").allTextContents()).join(" | ")}"; the core: ${JSON.stringify(await h.host.invoke("included_downloads_status"))}`);
  });
  await page.context().close();
});

test("Integrations lists the assistant clients and connects one", async () => {
  // Claude Desktop is installed: its settings folder is there, its file not yet.
  const { config } = await h.host.call("paths");
  mkdirSync(join(config, "Claude"), { recursive: true });
  const page = await h.open({ hash: "settings_integrations" });
  await h.settled(page);
  const row = page.locator("[data-testid=client-claude_desktop]");
  assert.deepEqual(await page.locator("[data-testid=assistant-clients] .strong").allTextContents(), ["Claude Desktop", "Claude Code", "Codex", "Cursor", "VS Code"]);
  await row.getByText("Not connected").waitFor();
  await row.getByRole("button", { name: "Connect Claude Desktop" }).click();
  // The change is shown before it is made, then made on confirmation.
  const confirm = row.getByRole("group", { name: "Confirm: Connect Claude Desktop" });
  await confirm.getByText("claude_desktop_config.json", { exact: false }).first().waitFor();
  await confirm.getByRole("button", { name: "Connect" }).click();
  await row.getByText("Connected; restart the assistant to use it").or(row.getByText("Connected", { exact: true })).first().waitFor();
  const file = join(config, "Claude", "claude_desktop_config.json");
  assert.ok(existsSync(file), "the assistant's settings file was not written");
  assert.ok(JSON.parse(readFileSync(file, "utf8")).mcpServers.velto, "the file names no velto server");
  await page.screenshot({ path: join(shotsDir, "integrations-connected-light.png"), fullPage: true });
  await page.context().close();
});

test("assistant access changes stick, and only what the core offers is offered", async () => {
  const page = await h.open({ hash: "settings_integrations" });
  await h.settled(page);
  const access = page.locator("[data-testid=assistant-access]");
  assert.deepEqual(await access.locator("option").allTextContents(), ["Off", "Read meetings"]);
  await access.selectOption("read_only");
  await h.until(page, () => !document.querySelector("[data-testid=assistant-transcripts]").disabled);
  assert.equal(await access.inputValue(), "read_only");
  await page.click("[data-testid=assistant-transcripts]");
  await h.eventually(async () => (await settings()).meetingAssistantTranscripts === true);
  assert.equal((await settings()).meetingAssistantAccess, "read_only");
  // A new page reads the stored value.
  await h.reopen(page, "settings_integrations");
  assert.equal(await page.locator("[data-testid=assistant-access]").inputValue(), "read_only");
  assert.equal(await page.locator("[data-testid=assistant-transcripts]").getAttribute("aria-checked"), "true");
  await h.host.invoke("set_meeting_assistant_access", { access: "off" });
  await page.context().close();
});

test("the own server saves a context size and a plain-http consent", async () => {
  const page = await h.open({ hash: "settings_integrations" });
  await h.settled(page);
  await page.fill("[data-testid=own-baseUrl]", "http://192.168.1.20:8080/v1");
  await page.fill("[data-testid=own-model]", "qwen");
  await page.fill("[data-testid=own-key]", "sk-lan");
  // A context size that is not a whole number is refused, not saved as none.
  await page.fill("[data-testid=own-context]", "-5");
  await page.click("[data-testid=own-save]");
  await page.getByRole("alert").filter({ hasText: "Enter the context size as a whole number of tokens." }).waitFor();
  assert.equal((await settings()).ownServer, null);
  await page.fill("[data-testid=own-context]", "8192");
  // A key over plain http to another computer: the check does not send it, and says why.
  await page.click("[data-testid=own-check]");
  await page.getByText("Velto did not send the key: this address is unencrypted and on another computer. Accept that and save first.", { exact: true }).waitFor();
  // Refused until the user accepts it.
  await page.click("[data-testid=own-save]");
  await page.getByRole("alert").filter({ hasText: "This address sends your API key unencrypted to another computer." }).waitFor();
  assert.equal((await settings()).ownServer, null);
  await page.check("[data-testid=own-plain-http]");
  await page.click("[data-testid=own-save]");
  await h.eventually(async () => (await settings()).ownServer);
  const s = await settings();
  assert.deepEqual(s.ownServer, { baseUrl: "http://192.168.1.20:8080/v1", model: "qwen", contextTokens: 8192 });
  assert.equal(s.ownServerKeySet, true);
  assert.equal(s.cleanupMode, "own_server");
  // The form shows what was stored; a save that changes only the model keeps the context size.
  await h.reopen(page, "settings_integrations");
  assert.equal(await page.inputValue("[data-testid=own-context]"), "8192");
  await page.fill("[data-testid=own-model]", "qwen-large");
  await page.click("[data-testid=own-save]");
  await h.eventually(async () => (await settings()).ownServer?.model === "qwen-large");
  assert.equal((await settings()).ownServer.contextTokens, 8192);
  await h.host.invoke("clear_own_server", {});
  await page.context().close();
});

test("the Models pane shows what the core stores and offers only what it does", async () => {
  const page = await h.open({ hash: "settings_models" });
  await h.settled(page);
  // The default unload time shows as chosen.
  const unload = page.getByLabel("Unload the model when idle");
  assert.equal(await unload.inputValue(), "10");
  assert.equal(await unload.locator("option:checked").textContent(), "After 10 minutes");
  // Speech rows never offer an unknown download size.
  assert.doesNotMatch(await page.locator("[data-testid=asr-models]").textContent(), /Download —/);
  // Without a local model server the cleanup model can neither run nor be of use: the row says
  // so, claims no use and offers nothing to fetch.
  const local = page.locator("[data-testid=local-models] li").first();
  await local.getByText("Needs a local model server, which this build does not have", { exact: false }).waitFor();
  for (const claim of ["In use", "Velto gets this model by itself."]) assert.equal(await local.getByText(claim).count(), 0, claim);
  assert.equal(await local.getByRole("button").count(), 0);
  await unload.selectOption("15");
  await h.eventually(async () => (await settings()).asrIdleUnloadMinutes === 15);
  await page.context().close();
});

test("the dock switch moves and the re-paste shortcut clears", async () => {
  const page = await h.open({ hash: "settings_general" });
  await h.settled(page);
  const dock = page.getByRole("switch", { name: "Show in the dock while the window is open" });
  const before = (await settings()).showInDockWhileOpen;
  assert.equal(await dock.getAttribute("aria-checked"), String(before));
  await dock.click();
  await h.eventually(async () => (await dock.getAttribute("aria-checked")) === String(!before));
  assert.equal((await settings()).showInDockWhileOpen, !before);

  await h.host.invoke("set_repaste_shortcut", { shortcut: "Ctrl+Shift+V" });
  await h.reopen(page, "dictation_settings");
  const field = page.getByLabel("Paste the last dictation again");
  assert.equal(await field.inputValue(), (await settings()).repasteShortcut);
  await field.fill("");
  await field.press("Enter");
  await h.eventually(async () => (await settings()).repasteShortcut === null);
  assert.equal(await page.getByRole("alert").count(), 0);
  await page.context().close();
});

test("calendars that this build cannot reach say so", async () => {
  const page = await h.open({ hash: "settings_integrations" });
  await h.settled(page);
  for (const provider of ["google", "microsoft"]) {
    await page.locator(`[data-testid=calendar-row-${provider}]`).getByText("Not available in this build.").waitFor();
  }
  await page.context().close();
});
