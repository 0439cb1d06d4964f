// Whether meeting notes can be written now, by which model, and if not, why; read again with
// each new view of the settings (`version`), which the notes' route follows.
import type { NotesModelView } from "../bridge/records";
import { Loaded, Row, formatBytes, useCommand } from "../ui/kit";

const PROVIDER_TEXT: Record<string, string> = { openai: "OpenAI", anthropic: "Anthropic", openrouter: "OpenRouter" };
const REASON_TEXT: Record<string, string> = {
  hosted_key_missing: "Notes go to your cleanup provider, which has no API key. Add it in Dictation settings.",
  own_server_context_unknown: "Notes go to your own server, whose context size is not known. Add it in Integrations.",
};

export function notesReadinessText(v: NotesModelView): string {
  const c = v.capability;
  switch (c.kind) {
    case "ready":
      return `Written on this computer by ${v.displayName}.`;
    case "modelMissing":
      return c.bytes === 0 || !v.displayName ? "This computer offers no model for notes. Choose a cloud provider or your own server for them." : `${v.displayName} is not on this computer (${formatBytes(c.bytes)}). Models says how to get it.`;
    case "memoryTooLow":
      return `This computer has ${c.totalGb} GB of memory, too little for ${v.displayName}. Choose a cloud provider or your own server for notes.`;
    case "remoteUnavailable":
      return REASON_TEXT[c.reason] ?? c.reason;
    case "remoteReady":
      return c.destination.kind === "ownServer" ? "Written by your own server." : `Written by ${PROVIDER_TEXT[c.destination.provider] ?? c.destination.provider}.`;
  }
}

export function NotesReadiness({ version }: { version: unknown }) {
  const status = useCommand("meeting_notes_model_status", undefined, [version]);
  return (
    <Loaded load={status.load}>
      {(v) => <Row label="Meeting notes" hint={<span data-testid="notes-readiness">{notesReadinessText(v)}</span>} />}
    </Loaded>
  );
}
