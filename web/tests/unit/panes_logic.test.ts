import { describe, expect, it } from "vitest";
import { moved, verifyText } from "../../src/panes/settings_panes";
import { applyTranscript, notesChoice } from "../../src/panes/meetings";
import { matches } from "../../src/panes/history";
import { sampleSettings, sampleTraces } from "../../src/dev/samples";

describe("pane logic", () => {
  it("moves a device one place in the order, and not past the ends", () => {
    expect(moved(["a", "b", "c"], "b", -1)).toEqual(["b", "a", "c"]);
    expect(moved(["a", "b", "c"], "b", 1)).toEqual(["a", "c", "b"]);
    expect(moved(["a", "b"], "a", -1)).toEqual(["a", "b"]);
    expect(moved(["a", "b"], "x", 1)).toEqual(["a", "b"]);
  });

  it("says what the own server's check found", () => {
    expect(verifyText({ state: "ok", latencyMs: 42 })).toEqual({ ok: true, text: "The server answered in 42 ms." });
    expect(verifyText({ state: "failed", kind: "unauthorized" })).toEqual({ ok: false, text: "The server refused the key." });
    expect(verifyText({ state: "failed", kind: "somethingNew" }).ok).toBe(false);
  });

  it("offers the notes switch the choice the cleanup settings imply", () => {
    const s = sampleSettings();
    expect(notesChoice(false, { ...s, cleanupMode: "cloud" })).toEqual({ kind: "off" });
    expect(notesChoice(true, { ...s, cleanupMode: "cloud", cleanupPrimaryProvider: "anthropic" })).toEqual({ kind: "cloud", provider: "anthropic" });
    expect(notesChoice(true, { ...s, cleanupMode: "own_server", ownServer: { baseUrl: "http://127.0.0.1:8080/v1", model: "m", contextTokens: null } })).toEqual({
      kind: "ownServer",
      baseUrl: "http://127.0.0.1:8080/v1",
      model: "m",
    });
  });

  it("replaces a provisional utterance by its final form and ignores gaps", () => {
    const row = (text: string) => ({ kind: "utterance", row: { id: "u1", label: "sys-1", displayName: null, linkName: "Bo", text } });
    let lines = applyTranscript([], row("hel"));
    lines = applyTranscript(lines, row("hello there"));
    lines = applyTranscript(lines, { kind: "gap", gap: {} });
    expect(lines).toEqual([{ key: "u1", label: "Bo", text: "hello there" }]);
  });

  it("searches the texts as well as the outcome and device", () => {
    const { rows, texts } = sampleTraces(3);
    expect(matches(rows[1], texts[rows[1].traceId] as never, "INVOICE")).toBe(true);
    expect(matches(rows[1], undefined, "invoice")).toBe(false);
    expect(matches(rows[2], undefined, "clipboard")).toBe(true);
    expect(matches(rows[0], undefined, "  ")).toBe(true);
  });
});
