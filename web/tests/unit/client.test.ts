import { describe, expect, it } from "vitest";
import { Client, failureOf, type RawBridge } from "../../src/bridge/client";
import { golden } from "./golden_files";

function bridge(invoke: RawBridge["invoke"]): RawBridge {
  return { invoke, listen: async () => async () => {}, label: "main" };
}

describe("the bridge client", () => {
  it("hands back failures as the core wrote them", () => {
    const cases: [unknown, { sentence: string; exit?: unknown }][] = [
      ["Update Velto to change settings.", { sentence: "Update Velto to change settings." }],
      [{ sentence: "A meeting is already being recorded.", exit: "busy" }, { sentence: "A meeting is already being recorded.", exit: "busy" }],
      ['{"sentence":"The meeting speech model isn\'t downloaded yet.","exit":"models"}', { sentence: "The meeting speech model isn't downloaded yet.", exit: "models" }],
      ["{not a record", { sentence: "{not a record" }],
      [new Error("broken pipe"), { sentence: "broken pipe" }],
      [{ code: 7 }, { sentence: '{"code":7}' }],
      [undefined, { sentence: "undefined" }],
    ];
    for (const [reason, want] of cases) expect(failureOf(reason)).toEqual(want);
  });

  it("hands replies and payloads on as the core wrote them: a string stays a string", async () => {
    // A reply and a payload the core sent in its own test (web/golden/).
    const markdown = golden<string>("replies/copy_meeting_markdown");
    const idle = golden<{ stage: string }[]>("events/dictation-state").find((s) => s.stage === "idle");
    const text = new Client(bridge(async () => JSON.stringify(idle)));
    expect(await text.invoke("copy_meeting_markdown", { meetingId: "m1", withTranscript: true })).toEqual({ ok: true, value: JSON.stringify(idle) });
    expect(await new Client(bridge(async () => markdown)).invoke("copy_meeting_markdown", { meetingId: "m1", withTranscript: true })).toEqual({ ok: true, value: markdown });
    const heard: unknown[] = [];
    const events: RawBridge = { invoke: async () => null, label: "main", listen: async (_e, fn) => (fn("null"), fn(idle), async () => {}) };
    await new Client(events).listen("diagnostics-level-meter-error", (p) => heard.push(p));
    expect(heard).toEqual(["null", idle]);
  });

  it("answers replies and failures without throwing, and passes the arguments through", async () => {
    const seen: unknown[] = [];
    const ok = new Client(bridge(async (cmd, args) => (seen.push([cmd, args]), "solid")));
    expect(await ok.invoke("get_applied_window_material")).toEqual({ ok: true, value: "solid" });
    await ok.invoke("set_user_name", { name: "Ann" });
    expect(seen).toEqual([["get_applied_window_material", {}], ["set_user_name", { name: "Ann" }]]);

    const failing = new Client(bridge(async () => Promise.reject({ sentence: "No microphone.", exit: 2 })));
    expect(await failing.invoke("start_meeting")).toEqual({ ok: false, sentence: "No microphone.", exit: 2 });
    // Without the shell's bridge no call pretends to succeed.
    expect((await new Client(undefined).invoke("get_settings")).ok).toBe(false);
  });
});
