// The included models as the core's runner reports them: one row a role, each with how its
// download stands, and whether dictation can run with what is on this computer. A model this
// build cannot download, or one read from a folder that is not there, can be added from a folder
// of the user's instead.
import type { AsrModelRow, IncludedDownload, IncludedRole, LocalModelView } from "../bridge/records";
import { formatBytes, plural, useCommand } from "../ui/kit";
import { AddFromFolder } from "./model_folder";

const ROLE: Record<IncludedRole, string> = {
  dictation: "Dictation",
  meeting_speech: "Meeting speech",
  cleanup: "Cleanup on this computer",
  meeting_notes: "Meeting notes on this computer",
};

// The row's model as a control names it.
const MODEL_OF: Record<IncludedRole, string> = {
  dictation: "dictation model",
  meeting_speech: "meeting speech model",
  cleanup: "cleanup model",
  meeting_notes: "meeting notes model",
};

// Whether the dictation model is on this computer; unknown (null) before the core has answered.
export function dictationReady(rows: readonly IncludedDownload[]): boolean | null {
  const row = rows.find((r) => r.role === "dictation");
  return row ? row.fetch.state === "ready" : null;
}

// Whether this build fetches the dictation model itself (a hub it may download from), as
// opposed to a model that must be put on this computer by hand.
export function dictationDownloads(rows: readonly IncludedDownload[], folderModels: ReadonlySet<string>): boolean {
  const row = rows.find((r) => r.role === "dictation");
  return !!row && row.fetch.state !== "unavailable" && !(row.modelId && folderModels.has(row.modelId));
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

// What the page knows of the machine beside the rows: which models are read from a folder, and
// whether a local model server is set up (null: not known yet).
export interface ModelFacts {
  folderModels: ReadonlySet<string>;
  localServer: boolean | null;
}

// The facts from the speech model list and the local model list (either unknown yet).
export function modelFacts(asr: readonly AsrModelRow[] | null, local: readonly LocalModelView[] | null): ModelFacts {
  return {
    folderModels: new Set((asr ?? []).filter((m) => m.hosting === "manual_artifact").map((m) => m.id)),
    localServer: local ? local.some((m) => m.runtimeInstalled) : null,
  };
}

// The same read by a pane that shows no model list of its own; `reload` asks again (after a
// model was added).
export function useModelFacts(): { facts: ModelFacts; reload: () => void } {
  const asr = useCommand("list_asr_models");
  const local = useCommand("list_local_cleanup_models");
  return {
    facts: modelFacts(asr.load.state === "ready" ? asr.load.value : null, local.load.state === "ready" ? local.load.value : null),
    reload: () => {
      void asr.reload();
      void local.reload();
    },
  };
}

export function fetchSentence(r: IncludedDownload, facts: ModelFacts): string {
  const f = r.fetch;
  const fromFolder = !!r.modelId && facts.folderModels.has(r.modelId);
  switch (f.state) {
    case "ready":
      return "On this computer.";
    case "waiting":
      return r.bytes ? `Waiting to download (${formatBytes(r.bytes)}).` : "Waiting to download.";
    case "fetching":
      return `Downloading${f.percent == null ? "…" : ` · ${f.percent}%`}${remaining(f.remainingS)}`;
    case "failed":
      // A folder's check says what it found; a download says it stopped.
      return fromFolder ? f.error : `The download stopped: ${f.error}`;
    case "needsSpace":
      return `Needs ${formatBytes(f.neededBytes)} of free disk space; ${formatBytes(f.freeBytes)} is free.`;
    case "unavailable":
      if (f.reason === "not_enough_memory") return "This computer has too little memory for it.";
      if (speech(r.role)) return "This build can't download it: add its files from a folder. The README's \"Getting the speech models\" says where to get them.";
      return facts.localServer ? "This build can't download it: add its file from a folder." : "This build has no local model server to run it.";
  }
}

// A row whose model the user may bring in a folder instead.
function addable(r: IncludedDownload, facts: ModelFacts): boolean {
  if (!r.modelId || r.mirrors) return false;
  const fromFolder = facts.folderModels.has(r.modelId);
  if (r.fetch.state === "unavailable") return r.fetch.reason === "not_in_this_build" && (speech(r.role) || facts.localServer === true);
  return r.fetch.state === "failed" && fromFolder;
}

// `addRoles`: the rows that offer "Add from a folder…" (a pane whose model lists offer it for a
// model leaves it out here).
export function IncludedDownloads({ rows, facts, onStart, onAdded, addRoles }: { rows: readonly IncludedDownload[]; facts: ModelFacts; onStart: () => void; onAdded: () => void; addRoles?: readonly IncludedRole[] }) {
  const fetching = rows.some((r) => r.fetch.state === "fetching");
  return (
    <div data-testid="included-downloads">
      <ul class="list">
        {rows.map((r) => (
          <li class="list-row wrap" key={r.role} data-role={r.role} data-state={r.fetch.state}>
            <div class="grow">
              <div class="strong">
                {ROLE[r.role]}
                {r.label ? <span class="muted"> · {r.label}</span> : null}
              </div>
              <div class="muted small" aria-live={r.fetch.state === "fetching" ? "polite" : undefined}>
                {r.mirrors ? `The same model as ${ROLE[r.mirrors].toLowerCase()}. ` : ""}
                {fetchSentence(r, facts)}
              </div>
            </div>
            {r.fetch.state === "failed" && !r.mirrors && (
              <button class="button" type="button" onClick={onStart}>
                {r.modelId && facts.folderModels.has(r.modelId) ? "Look again" : "Try again"}
              </button>
            )}
            {r.modelId && !r.mirrors && (!addRoles || addRoles.includes(r.role)) && (
              <AddFromFolder modelId={r.modelId} label={MODEL_OF[r.role]} offer={addable(r, facts)} onAdded={onAdded} />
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
