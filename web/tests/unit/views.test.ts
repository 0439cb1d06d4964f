import { describe, expect, it } from "vitest";
import { clock, overlayView } from "../../src/overlay/overlay_view";
import { visibleRange } from "../../src/ui/virtual";
import { levelFraction } from "../../src/ui/level";
import { weekFigures } from "../../src/panes/home";
import type { DictationState, UsageSummary } from "../../src/bridge/records";
import { readFileSync } from "node:fs";
import { join } from "node:path";

// The dictation's states as the core sent them while the core host dictated (web/golden/events/,
// written by the core's own test), one of each shape.
const states = JSON.parse(readFileSync(join(__dirname, "../../golden/events/dictation-state.json"), "utf8")) as DictationState[];
const sent = <S extends DictationState["stage"]>(stage: S, more: (s: DictationState) => boolean = () => true) => {
  const found = states.find((s) => s.stage === stage && more(s));
  if (!found) throw new Error(`the core's golden has no "${stage}" state`);
  return found as DictationState & { stage: S };
};

describe("the overlay", () => {
  it("shows each dictation state", () => {
    const recording = sent("recording", (s) => !("noSound" in s && s.noSound));
    const now = recording.startedAtMs + 10_000;
    const cases: [DictationState, string, string, boolean][] = [
      [recording, "recording", "Listening", true],
      [sent("transcribing"), "busy", "Transcribing", false],
      // No cleanup provider runs in the core's test: its record is the transcribing one's.
      [{ ...sent("transcribing"), stage: "cleaning" }, "busy", "Cleaning up", false],
      [sent("delivered"), "done", "Done", false],
      [sent("on_clipboard"), "done", "On the clipboard", false],
      [sent("failed", (s) => "rawKept" in s && s.rawKept), "error", "Failed, text kept in history", false],
      [sent("no_speech"), "warn", "No speech heard", false],
      [sent("meeting"), "recording", "Recording meeting", false],
      [sent("idle"), "hidden", "", false],
    ];
    for (const [state, tone, label, level] of cases) {
      const v = overlayView(state, now);
      expect([v.tone, v.label, v.level], state.stage).toEqual([tone, label, level]);
    }
    // Stages the core sends that the table above does not show still get a label.
    for (const state of states) expect(overlayView(state, now).tone, state.stage).toMatch(/^(recording|busy|done|error|warn|hidden)$/);
  });

  it("counts the no-sound countdown down to its deadline, never below zero", () => {
    const counting = sent("recording", (s) => "noSound" in s && !!s.noSound);
    const notice = counting.noSound!;
    const at = (msBefore: number) => overlayView(counting, notice.deadlineMs - msBefore);
    expect(at(5_500).countdown).toEqual({ seconds: 6, epoch: notice.epoch, canClick: notice.canClick, reason: notice.reason });
    expect(at(-5_000).countdown?.seconds).toBe(0);
    expect(at(1_000).label).toBe(notice.reason === "no_signal" ? "No mic signal" : "Can't hear you");
    expect(clock(65_400)).toBe("1:05");
    expect(clock(-5)).toBe("0:00");
  });
});

describe("view helpers", () => {
  it("draws only the rows in view of a long list, always as many", () => {
    expect(visibleRange(0, 640, 64, 10_000, 0)).toEqual({ first: 0, last: 11 });
    expect(visibleRange(64_000, 640, 64, 10_000, 6)).toEqual({ first: 994, last: 1017 });
    // At the end the rows drawn beyond the view move to its other side.
    expect(visibleRange(639_900, 640, 64, 10_000, 6)).toEqual({ first: 9977, last: 10_000 });
    expect(visibleRange(0, 640, 64, 5)).toEqual({ first: 0, last: 5 });
    expect(visibleRange(0, 640, 64, 0)).toEqual({ first: 0, last: 0 });
    // Every offset of a scroll, not only whole rows: the view is always covered and the number
    // drawn never changes, so rows keyed by index modulo that number keep their elements.
    for (let top = 0; top <= 10_000 * 64 - 640; top += 37) {
      const { first, last } = visibleRange(top, 640, 64, 10_000);
      expect(last - first).toBe(23);
      expect(first * 64 <= top && last * 64 >= top + 640).toBe(true);
    }
  });

  it("maps levels to bars", () => {
    expect([levelFraction(-60), levelFraction(-30), levelFraction(0), levelFraction(6), levelFraction(null), levelFraction(-Infinity)]).toEqual([0, 0.5, 1, 1, 0, 0]);
  });
});

describe("Home's figures", () => {
  // The core's summary after the golden run's dictations, and the same week with one short one.
  const summary = JSON.parse(readFileSync(join(__dirname, "../../golden/replies/usage_summary.json"), "utf8")) as UsageSummary;
  const one: UsageSummary = {
    ...summary,
    week: summary.week.map((d, i) => ({ ...d, dictations: i === 0 ? 1 : 0, words: i === 0 ? 1 : 0 })),
    lifetime: { ...summary.lifetime, dictations: 1, words: 1 },
  };
  it("counts the week's dictations and words, and says each in the right number", () => {
    const words = summary.week.reduce((n, d) => n + d.words, 0);
    expect(words).toBeGreaterThan(1);
    expect(weekFigures(summary).map((f) => `${f.value} ${f.label}`)).toEqual([
      `${summary.week.reduce((n, d) => n + d.dictations, 0)} dictations this week`,
      `${words} words this week`,
      `${summary.lifetime.words} words in all`,
    ]);
    expect(weekFigures(one).map((f) => `${f.value} ${f.label}`)).toEqual(["1 dictation this week", "1 word this week", "1 word in all"]);
  });
});
