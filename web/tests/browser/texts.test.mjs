// Texts that must tell the truth against the core host: a model's text with a right-to-left
// override cannot reverse the page's own words beside it, the user's own server that answers too
// much is said to have answered too much (not to be out of reach), and an empty context size is
// taken from what the server itself reports, so meeting notes can use it at once.
import { test } from "node:test";
import assert from "node:assert/strict";
import { createServer } from "node:http";
import { join } from "node:path";
import { harnessForFile, shotWhole, shotsDir } from "./harness.mjs";

const h = harnessForFile(null);
const RLO = "\u202E";

test("a model's direction controls stay inside its text", async () => {
  const { meetingId } = await h.host.call("meeting", {
    title: "Launch review",
    lines: [{ speaker: "mic", text: "We ship on Friday." }],
    items: [{ text: `Send the changelog${RLO} to support`, state: "candidate" }],
    notes: { title: "Launch review", tldr: `The launch is on Friday${RLO} after the review.`, details: "Nothing else." },
  });
  const page = await h.open({ hash: "meetings_past" });
  await h.settled(page);
  await page.click(`[data-testid=open-${meetingId}]`);
  await page.getByText("Suggested").waitFor();
  // The page's own chip follows the whole of the model's text, however that text is drawn.
  const after = await page.evaluate(() => {
    const row = [...document.querySelectorAll(".item-text")].find((e) => e.textContent.includes("changelog"));
    const chip = row.querySelector(".chip");
    // Everything before the chip is the model's text.
    const text = document.createRange();
    text.setStart(row, 0);
    text.setEndBefore(chip);
    return { chip: chip.getBoundingClientRect().left, text: text.getBoundingClientRect().right };
  });
  assert.ok(after.chip >= after.text - 1, `the chip at ${after.chip} stands inside the model's text ending at ${after.text}`);
  await shotWhole(page, join(shotsDir, "texts-model-direction-isolated.png"));
  await page.context().close();
});

test("the own server's answer too large is said as such, and an empty context size is the server's", async () => {
  let huge = true;
  const server = createServer((req, res) => {
    res.setHeader("Content-Type", "application/json");
    if (req.url.endsWith("/models")) return res.end(JSON.stringify({ data: [{ id: "local" }] }));
    if (req.url === "/props") return res.end(JSON.stringify({ model_alias: "local", default_generation_settings: { n_ctx: 32768 } }));
    req.resume();
    req.on("end", () => {
      if (huge) return res.end(JSON.stringify({ choices: [{ message: { role: "assistant", content: "x".repeat(20 * 1024 * 1024) } }] }));
      res.end(JSON.stringify({ id: "1", model: "local", choices: [{ index: 0, message: { role: "assistant", content: "OK" }, finish_reason: "stop" }], usage: { prompt_tokens: 5, completion_tokens: 1, total_tokens: 6 } }));
    });
  });
  await new Promise((r) => server.listen(0, "127.0.0.1", r));
  try {
    const page = await h.open({ hash: "settings_integrations" });
    await h.settled(page);
    await page.getByTestId("own-baseUrl").fill(`http://127.0.0.1:${server.address().port}/v1`);
    await page.getByTestId("own-model").fill("local");
    await page.getByTestId("own-check").click();
    await page.getByText("The server's answer was too large for Velto to read.").waitFor();
    assert.equal(await page.getByText("could not be reached").count(), 0);
    await shotWhole(page, join(shotsDir, "texts-own-server-too-large.png"));

    // A sound answer: the check fills in the size the server reports.
    huge = false;
    await page.getByTestId("own-check").click();
    await h.until(page, () => document.querySelector("[data-testid=own-context]").value === "32768");
    // Left empty, saving asks the server, as the field says.
    await page.getByTestId("own-context").fill("");
    assert.equal(await page.getByTestId("own-context").getAttribute("placeholder"), "Asked of the server when empty");
    await page.getByTestId("own-save").click();
    await h.eventually(async () => (await h.host.invoke("get_settings")).ownServer?.contextTokens === 32768);
    // Meeting notes may go to it now: the switch is not refused for want of a context size.
    await h.reopen(page, "meetings_settings");
    await page.getByRole("switch", { name: "Write notes with the cleanup provider" }).click();
    await h.eventually(async () => (await h.host.invoke("get_settings")).meetingNotesUseCleanupProvider === true);
    assert.equal(await page.getByRole("alert").count(), 0);
    await shotWhole(page, join(shotsDir, "texts-notes-on-own-server.png"));
    await page.context().close();
  } finally {
    server.close();
  }
});
