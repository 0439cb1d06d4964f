// What the overlay shows for each dictation state.
import type { DictationState } from "../bridge/records";

export type Tone = "recording" | "busy" | "done" | "warn" | "error" | "hidden";
export interface OverlayView {
  tone: Tone;
  label: string;
  level: boolean;
  elapsedFrom: number | null;
  // The no-sound countdown: seconds left, and the epoch "keep recording" refers to.
  countdown: { seconds: number; epoch: number; canClick: boolean; reason: "silence" | "no_signal" } | null;
}

export function overlayView(s: DictationState, nowMs: number): OverlayView {
  switch (s.stage) {
    case "recording": {
      const n = s.noSound;
      const countdown = n ? { seconds: Math.max(0, Math.ceil((n.deadlineMs - nowMs) / 1000)), epoch: n.epoch, canClick: n.canClick, reason: n.reason } : null;
      const label = n ? (n.reason === "no_signal" ? "No mic signal" : "Can't hear you") : "Listening";
      return { tone: n ? "warn" : "recording", label, level: !n, elapsedFrom: s.startedAtMs, countdown };
    }
    case "transcribing":
      return { tone: "busy", label: "Transcribing", level: false, elapsedFrom: null, countdown: null };
    case "cleaning":
      return { tone: "busy", label: "Cleaning up", level: false, elapsedFrom: null, countdown: null };
    case "delivered":
      return { tone: "done", label: "Done", level: false, elapsedFrom: null, countdown: null };
    case "on_clipboard":
      return { tone: "done", label: "On the clipboard", level: false, elapsedFrom: null, countdown: null };
    case "failed":
      return { tone: "error", label: s.rawKept ? "Failed, text kept in history" : "Dictation failed", level: false, elapsedFrom: null, countdown: null };
    case "no_speech":
      return { tone: "warn", label: "No speech heard", level: false, elapsedFrom: null, countdown: null };
    case "meeting":
      return { tone: "recording", label: "Recording meeting", level: false, elapsedFrom: s.startedAtMs, countdown: null };
    default:
      return { tone: "hidden", label: "", level: false, elapsedFrom: null, countdown: null };
  }
}

export function clock(ms: number): string {
  const s = Math.max(0, Math.floor(ms / 1000));
  return `${Math.floor(s / 60)}:${String(s % 60).padStart(2, "0")}`;
}
