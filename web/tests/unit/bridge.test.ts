// The program's own page bridge (app/bridge.js), run as WebKit runs it: before the page, with
// the shell's message handler standing in for WebKit's.
import { describe, expect, it } from "vitest";
import { readFileSync } from "node:fs";
import { join } from "node:path";
import vm from "node:vm";
import { golden } from "./golden_files";

type Posted = { id: number; cmd: string; args: unknown };
type Bridge = { listen(event: string, fn: (p: unknown) => void): Promise<() => Promise<void>> };

function load() {
  const posted: Posted[] = [];
  const window: Record<string, unknown> = {
    __veltoBoot: { token: "t", label: "main" },
    webkit: { messageHandlers: { velto: { postMessage: (m: string) => posted.push(JSON.parse(m)) } } },
    addEventListener: () => {},
  };
  vm.runInNewContext(readFileSync(join(__dirname, "../../../app/bridge.js"), "utf8"), { window, URL });
  const reply = window.__veltoReply as (id: number, ok: boolean, p: unknown) => void;
  const event = window.__veltoEvent as (name: string, p: unknown) => void;
  return { posted, reply, event, velto: window.velto as Bridge };
}

describe("the page bridge", () => {
  // The core starts sending the event once it has the listen, and its reply can come after the
  // first one: the shell runs the listen off the main thread.
  it("hands a listener the events that arrive before the listen's reply", async () => {
    const b = load();
    // Two of the payloads the core sent in its own test (web/golden/).
    const [recording, paused] = golden<unknown[]>("events/meeting-phase");
    const heard: unknown[] = [];
    const listening = b.velto.listen("meeting-phase", (p) => heard.push(p));
    const call = b.posted.at(-1)!;
    expect(call.cmd).toBe("plugin:event|listen");
    b.event("meeting-phase", recording);
    b.reply(call.id, true, null);
    await listening;
    b.event("meeting-phase", paused);
    expect(heard).toEqual([recording, paused]);
  });

  it("hears nothing after a refused listen", async () => {
    const b = load();
    const heard: unknown[] = [];
    const listening = b.velto.listen("x", (p) => heard.push(p));
    b.reply(b.posted.at(-1)!.id, false, "refused");
    await expect(listening).rejects.toBe("refused");
    b.event("x", 1);
    expect(heard).toEqual([]);
  });
});
