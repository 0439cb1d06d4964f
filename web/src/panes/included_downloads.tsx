// The included models as the core's runner reports them: one row a role, each with how its
// download stands, and whether dictation can run with what is on this computer.
import type { IncludedDownload, IncludedRole } from "../bridge/records";
import { formatBytes, plural } from "../ui/kit";

const ROLE: Record<IncludedRole, string> = {
  dictation: "Dictation",
  meeting_speech: "Meeting speech",
  cleanup: "Cleanup on this computer",
  meeting_notes: "Meeting notes on this computer",
};

// Whether the dictation model is on this computer; unknown (null) before the core has answered.
export function dictationReady(rows: readonly IncludedDownload[]): boolean | null {
  const row = rows.find((r) => r.role === "dictation");
  return row ? row.fetch.state === "ready" : null;
}

function remaining(s: number | null): string {
  if (s == null) return "";
  if (s < 60) return ` · less than a minute left`;
  const m = Math.round(s / 60);
  return ` · about ${plural(m, "minute")} left`;
}

function speech(role: IncludedRole) {
  return role === "dictation" || role === "meeting_speech";
}

export function fetchSentence(r: IncludedDownload): string {
  const f = r.fetch;
  switch (f.state) {
    case "ready":
      return "On this computer.";
    case "waiting":
      return r.bytes ? `Waiting to download (${formatBytes(r.bytes)}).` : "Waiting to download.";
    case "fetching":
      return `Downloading${f.percent == null ? "…" : ` · ${f.percent}%`}${remaining(f.remainingS)}`;
    case "failed":
      return `The download failed: ${f.error}`;
    case "needsSpace":
      return `Needs ${formatBytes(f.neededBytes)} of free disk space; ${formatBytes(f.freeBytes)} is free.`;
    case "unavailable":
      if (f.reason === "not_enough_memory") return "This computer has too little memory for it.";
      return speech(r.role)
        ? "This build can't download it. The README's \"Getting the speech models\" says how to put it on this computer."
        : "This build has no local model server to run it.";
  }
}

export function IncludedDownloads({ rows, onStart }: { rows: readonly IncludedDownload[]; onStart: () => void }) {
  const fetching = rows.some((r) => r.fetch.state === "fetching");
  return (
    <div data-testid="included-downloads">
      <ul class="list">
        {rows.map((r) => (
          <li class="list-row" key={r.role} data-role={r.role} data-state={r.fetch.state}>
            <div class="grow">
              <div class="strong">
                {ROLE[r.role]}
                {r.label ? <span class="muted"> · {r.label}</span> : null}
              </div>
              <div class="muted small" aria-live={r.fetch.state === "fetching" ? "polite" : undefined}>
                {r.mirrors ? `The same model as ${ROLE[r.mirrors].toLowerCase()}. ` : ""}
                {fetchSentence(r)}
              </div>
            </div>
            {r.fetch.state === "failed" && (
              <button class="button" type="button" onClick={onStart}>
                Try again
              </button>
            )}
          </li>
        ))}
      </ul>
      {!fetching && rows.some((r) => r.fetch.state === "waiting") && (
        <button class="button" type="button" data-testid="included-download" onClick={onStart}>
          Download
        </button>
      )}
    </div>
  );
}
