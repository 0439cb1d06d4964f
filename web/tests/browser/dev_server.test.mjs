// The dev server, as docs/building.md starts it: the pages from the sources, every call and the
// event stream forwarded to a core host that allows the dev server's origin.
import { test } from "node:test";
import assert from "node:assert/strict";
import { mkdtempSync, rmSync } from "node:fs";
import { createServer as createNetServer } from "node:net";
import { tmpdir } from "node:os";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import { createServer } from "vite";
import { launchBrowser, startHost } from "./harness.mjs";

const web = join(dirname(fileURLToPath(import.meta.url)), "../..");

// A port of its own, not the dev server's usual one, which a developer's own server may hold.
const freePort = () =>
  new Promise((resolve) => {
    const s = createNetServer().listen(0, "127.0.0.1", () => {
      const { port } = s.address();
      s.close(() => resolve(port));
    });
  });

test("the dev server's pages reach the core host: their replies and its events", async () => {
  const port = await freePort();
  // The pages come from the dev server; the host's own folder of them stays empty.
  const dist = mkdtempSync(join(tmpdir(), "velto-dev-"));
  const host = await startHost(dist, ["--allow-origin", `http://127.0.0.1:${port}`]);
  process.env.VELTO_CORE_HOST_URL = host.url;
  const dev = await createServer({ root: web, configFile: join(web, "vite.config.ts"), logLevel: "warn", server: { port } });
  await dev.listen();
  const browser = await launchBrowser();
  try {
    const page = await browser.newPage();
    const problems = [];
    page.on("pageerror", (e) => problems.push(String(e)));
    await page.goto(`http://127.0.0.1:${port}/?token=${host.token}#settings_general`);
    const { launchAtLogin } = await host.invoke("get_settings");
    await page.locator(`[data-testid=launch-at-login][aria-checked="${launchAtLogin}"]`).waitFor();
    await page.evaluate(() => {
      window.heard = [];
      return window.velto.listen("app-navigate", (p) => window.heard.push(p)).then(() => true);
    });
    await host.call("navigate", { page: "settings_devices" });
    await page.locator(".shell[data-pane=settings_devices]").waitFor();
    assert.deepEqual(await page.evaluate(() => window.heard), ["settings_devices"]);
    assert.deepEqual(problems, []);
  } finally {
    await browser.close();
    await dev.close();
    await host.stop();
    rmSync(dist, { recursive: true, force: true });
  }
});
