import { describe, expect, it } from "vitest";
import { clock, overlayView } from "../../src/overlay/overlay_view";
import { visibleRange } from "../../src/ui/virtual";
import { levelFraction } from "../../src/ui/level";
import type { DictationState } from "../../src/bridge/records";

describe("the overlay", () => {
  it("shows each dictation state", () => {
    const now = 100_000;
    const cases: [DictationState, string, string, boolean][] = [
      [{ stage: "recording", startedAtMs: 90_000, trigger: "hold" }, "recording", "Listening", true],
      [{ stage: "transcribing", startedAtMs: 1 }, "busy", "Transcribing", false],
      [{ stage: "cleaning", startedAtMs: 1 }, "busy", "Cleaning up", false],
      [{ stage: "delivered" }, "done", "Done", false],
      [{ stage: "on_clipboard" }, "done", "On the clipboard", false],
      [{ stage: "failed", rawKept: false }, "error", "Dictation failed", false],
      [{ stage: "failed", rawKept: true }, "error", "Failed, text kept in history", false],
      [{ stage: "no_speech" }, "warn", "No speech heard", false],
      [{ stage: "meeting", startedAtMs: 1 }, "recording", "Recording meeting", false],
      [{ stage: "idle" }, "hidden", "", false],
    ];
    for (const [state, tone, label, level] of cases) {
      const v = overlayView(state, now);
      expect([v.tone, v.label, v.level], state.stage).toEqual([tone, label, level]);
    }
  });

  it("counts the no-sound countdown down to its deadline, never below zero", () => {
    const state = (deadlineMs: number, reason: "silence" | "no_signal", canClick: boolean): DictationState => ({
      stage: "recording",
      startedAtMs: 0,
      trigger: "chord",
      noSound: { reason, deadlineMs, epoch: 9, canClick },
    });
    expect(overlayView(state(15_500, "silence", true), 10_000).countdown).toEqual({ seconds: 6, epoch: 9, canClick: true, reason: "silence" });
    expect(overlayView(state(5_000, "no_signal", false), 10_000).countdown?.seconds).toBe(0);
    expect(overlayView(state(15_000, "no_signal", false), 10_000).label).toBe("No mic signal");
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
