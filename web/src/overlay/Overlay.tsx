// The small window shown while dictating: one pill that follows "dictation-state".
import { useEffect, useRef, useState } from "preact/hooks";
import { client } from "../bridge/client";
import type { DictationState } from "../bridge/records";
import { Icon } from "../ui/icons";
import { levelFraction } from "../ui/level";
import { useEvent } from "../ui/kit";
import { clock, overlayView, type OverlayView } from "./overlay_view";

const BARS = 7;

export function Overlay() {
  const [state, setState] = useState<DictationState>({ stage: "idle" });
  const [now, setNow] = useState(Date.now());
  const [failure, setFailure] = useState<string | null>(null);
  const bars = useRef<HTMLSpanElement[]>([]);
  const history = useRef<number[]>(new Array(BARS).fill(0));
  const last = useRef<OverlayView>({ tone: "recording", label: "Listening", level: true, elapsedFrom: null, countdown: null });
  useEvent("dictation-state", (p) => {
    setState(p);
    setFailure(null);
  });
  // Levels go straight to the bars, without a render per tick.
  useEvent("capture-level-tick", (p) => {
    const f = p.isSilent ? 0.04 : levelFraction(p.rmsDbfs ?? p.peakDbfs);
    history.current = [...history.current.slice(1), f];
    history.current.forEach((v, i) => bars.current[i]?.style.setProperty("--f", String(Math.max(0.08, v))));
  });
  const view = overlayView(state, now);
  const ticking = view.elapsedFrom !== null || view.countdown !== null;
  useEffect(() => {
    if (!ticking) return;
    const t = setInterval(() => setNow(Date.now()), 250);
    return () => clearInterval(t);
  }, [ticking]);

  // The pill is always laid out, at one size: a window without a compositor is cut to its box
  // when it is shown, before the state that follows has arrived.
  const shown = view.tone === "hidden" ? last.current : view;
  if (view.tone !== "hidden") last.current = view;
  return (
    <div class="overlay-root" data-stage={state.stage}>
      <div id="pill" class={`pill tone-${shown.tone}`} role="status" aria-live="polite" data-window-shape="" data-testid="pill">
        <span class="pill-icon" aria-hidden="true">
          {shown.tone === "recording" ? (
            <span class="dot" />
          ) : shown.tone === "busy" ? (
            <span class="spinner" />
          ) : shown.tone === "hidden" ? null : (
            <Icon name={shown.tone === "done" ? (shown.label === "On the clipboard" ? "clipboard" : "check") : "alert"} size={16} />
          )}
        </span>
        <span class="pill-label">{shown.label}</span>
        {shown.level && (
          <span class="eq" aria-hidden="true">
            {Array.from({ length: BARS }, (_, i) => (
              <span key={i} ref={(el) => { if (el) bars.current[i] = el; }} />
            ))}
          </span>
        )}
        {shown.countdown ? (
          <span class="pill-time">{shown.countdown.seconds}s</span>
        ) : (
          shown.elapsedFrom !== null && <span class="pill-time">{clock(now - shown.elapsedFrom)}</span>
        )}
        {shown.countdown?.canClick && (
          <button
            class="pill-button"
            type="button"
            onClick={async () => {
              const r = await client.invoke("keep_recording", { epoch: shown.countdown!.epoch });
              if (!r.ok) setFailure(r.sentence);
            }}
          >
            Keep recording
          </button>
        )}
      </div>
      {failure && (
        <p class="pill-failure" role="alert">
          {failure}
        </p>
      )}
    </div>
  );
}
