import { describe, expect, it } from "vitest";
import { moved, verifyText } from "../../src/panes/settings_panes";
import { NO_MEETING, elapsedOf, isLive, liveStep, notesChoice, type LiveEvent } from "../../src/panes/meetings";
import { byteOffset, gapText, seqOf, transcriptEntries } from "../../src/panes/meeting_detail";
import type { OwnServerCheck, OwnServerProbeFailure, DiagnosticsTraceRow, HistoryTexts, MeetingDetail, MeetingEndedEvent, MeetingPhaseEvent, MeetingTranscriptEvent, SettingsView, SpeakerView } from "../../src/bridge/records";
import { matches } from "../../src/panes/history";
import { golden } from "./golden_files";

describe("pane logic", () => {
  it("moves a device one place in the order, and not past the ends", () => {
    expect(moved(["a", "b", "c"], "b", -1)).toEqual(["b", "a", "c"]);
    expect(moved(["a", "b", "c"], "b", 1)).toEqual(["a", "c", "b"]);
    expect(moved(["a", "b"], "a", -1)).toEqual(["a", "b"]);
    expect(moved(["a", "b"], "x", 1)).toEqual(["a", "b"]);
  });

  it("says what the own server's check found", () => {
    // The check of the core's own test, against its loopback server: chat answered, the
    // structured answer not asked for.
    const check = golden<OwnServerCheck>("replies/verify_own_server");
    expect(check.chat.state).toBe("ok");
    expect(verifyText(check.chat)).toEqual({ ok: true, text: `The server answered in ${(check.chat as { latencyMs: number }).latencyMs} ms.` });
    expect(verifyText(check.structuredOutput)).toEqual({ ok: true, text: "Not checked." });
    // The failures, by the names the core's value set gives them.
    const failed = (kind: string) => verifyText({ state: "failed", kind: kind as OwnServerProbeFailure });
    expect(failed("unauthorized")).toEqual({ ok: false, text: "The server refused the key." });
    expect(failed("somethingNew").ok).toBe(false);
  });

  it("offers the notes switch the choice the cleanup settings imply", () => {
    const s = golden<SettingsView>("settings_view");
    expect(notesChoice(false, { ...s, cleanupMode: "cloud" })).toEqual({ kind: "off" });
    expect(notesChoice(true, { ...s, cleanupMode: "cloud", cleanupPrimaryProvider: "anthropic" })).toEqual({ kind: "cloud", provider: "anthropic" });
    // The settings as "Save and use" of an own server left them in the core's test.
    const saved = golden<SettingsView>("replies/save_own_server");
    expect(saved.cleanupMode).toBe("own_server");
    expect(notesChoice(true, saved)).toEqual({ kind: "ownServer", baseUrl: saved.ownServer!.baseUrl, model: saved.ownServer!.model });
  });

  it("follows a live meeting from its events", () => {
    // The core's payloads, varied only in the members the steps turn on.
    const phase0 = golden<MeetingPhaseEvent>("meeting_phase_event");
    const utterance = golden<MeetingTranscriptEvent>("meeting_transcript_utterance");
    const speaker0 = golden<SpeakerView>("meeting_speaker_event");
    const line = (id: string, text: string, partial: boolean): MeetingTranscriptEvent =>
      utterance.kind === "utterance" ? { ...utterance, row: { ...utterance.row, id, text, partial } } : utterance;
    const phase = (meetingId: string, p: MeetingPhaseEvent["phase"], live: boolean, elapsedMs = 0): MeetingPhaseEvent => ({ ...phase0, meetingId, phase: p, live, elapsedMs });
    const events: LiveEvent[] = [
      { on: "phase", p: phase("A", "recording", true, 5_000), at: 1_000 },
      { on: "transcript", p: line("A:1", "Good morn", true) },
      { on: "transcript", p: line("A:1", "Good morning, everyone.", false) },
      { on: "transcript", p: line("A:2", "So the", true) },
      { on: "transcript", p: golden<MeetingTranscriptEvent>("meeting_transcript_gap") },
      { on: "speaker", p: speaker0 },
      { on: "speaker", p: { ...speaker0, displayName: "Bo", turns: 2 } },
    ];
    let s = events.reduce(liveStep, NO_MEETING);
    expect(isLive(s)).toBe(true);
    expect(elapsedOf(s, 3_500)).toBe(7_500);
    expect(s.lines.map((l) => l.text)).toEqual(["Good morning, everyone.", "So the"]);
    expect(s.speakers.map((x) => [x.displayName, x.turns])).toEqual([["Bo", 2]]);
    expect(s.gaps).toHaveLength(1);
    // The end drops the line that never became final; the notes report keeps the page.
    s = liveStep(s, { on: "ended", p: golden<MeetingEndedEvent>("meeting_ended_event") });
    s = liveStep(s, { on: "phase", p: { ...phase("A", "notes", false), notesPercent: 40 }, at: 2_000 });
    expect([isLive(s), s.lines.map((l) => l.id)]).toEqual([false, ["A:1"]]);
    // The next meeting starts on a clean page, and the earlier one's notes do not end it.
    s = liveStep(s, { on: "phase", p: phase("B", null, true), at: 3_000 });
    expect([isLive(s), s.lines.length, s.gaps.length, s.ended]).toEqual([true, 0, 0, null]);
    s = liveStep(s, { on: "phase", p: { ...phase("A", "ended", false), notesPercent: null }, at: 4_000 });
    expect([isLive(s), s.phase?.meetingId]).toEqual([true, "B"]);
  });

  it("reads a saved meeting's ids, gaps and byte offsets", () => {
    expect(seqOf("01JF:12")).toBe(12);
    expect([byteOffset("Grüße aus Köln", 5), byteOffset("abc", 3), byteOffset("日本", 1)]).toEqual([7, 3, 3]);
    const d = golden<MeetingDetail>("meeting_detail");
    const gap = d.gaps[0];
    expect([gap.track, gap.kind, gap.lengthMs, gap.repair]).toEqual(["loopback", "capture_loss", 3_000, "repaired"]);
    expect(gapText(gap)).toBe("Audio was lost from the call for 3 s, recovered");
    // The pause of the core host's meeting, as its transcript event carried it.
    const live = golden<MeetingTranscriptEvent[]>("events/meeting-transcript").find((e) => e.kind === "gap" && e.gap.track === "microphone");
    if (live?.kind !== "gap") throw new Error("the core's golden has no gap");
    expect([live.gap.track, live.gap.kind, live.gap.repair]).toEqual(["microphone", "paused", "not_recovered"]);
    expect(gapText({ ...live.gap, lengthMs: 65_000 })).toBe("Paused from your microphone for 1 min 5 s");
    expect(gapText({ ...gap, kind: "silent", lengthMs: 320 })).toBe("No sound from the call for under 1 s, recovered");
    const order = transcriptEntries(d.utterances, [{ ...d.gaps[0], atMs: 0 }, ...d.gaps]).map((e) => (e.line ? e.line.id : `gap@${e.at}`));
    expect(order).toEqual(["gap@0", "m1:1", "m1:2", "m1:3", "gap@50000", "m1:4", "m1:5"]);
  });

  it("searches the texts as well as the outcome and device", () => {
    const rows = golden<DiagnosticsTraceRow[]>("diagnostics_trace_rows");
    const texts = golden<HistoryTexts>("history_texts");
    expect(matches(rows[0], texts, "INVOICE")).toBe(true);
    expect(matches(rows[0], undefined, "invoice")).toBe(false);
    expect(matches(rows[1], undefined, "clipboard")).toBe(true);
    expect(matches(rows[2], undefined, "  ")).toBe(true);
  });
});
