// The core's records (web/golden/, written by the core's own test) must type-check as the
// interface's types: each file becomes an object literal of its type, so a key the interface
// lacks, a key it expects and misses, a wrong type or an unknown name fails here.
import { describe, expect, it } from "vitest";
import { readFileSync, readdirSync } from "node:fs";
import { join } from "node:path";
import ts from "typescript";

const web = join(__dirname, "../..");
const TYPES: Record<string, string> = {
  settings_view: "SettingsView",
  device_list_view: "DeviceListView",
  asr_model_row: "AsrModelRow",
  local_model_view: "LocalModelView",
  assistant_connection_view: "AssistantConnectionView",
  attention_item: "AttentionItem",
  permission_report: "PermissionReport",
  saved_voice_view: "SavedVoiceView",
  meeting_list_item: "MeetingListItem",
  credit_view: "CreditView",
  dictation_state_recording: "DictationState",
  dictation_state_failed: "DictationState",
  diagnostics_trace_rows: "DiagnosticsTraceRow[]",
  history_texts: "HistoryTexts",
  meeting_detail: "MeetingDetail",
  meeting_phase_event: "MeetingPhaseEvent",
  meeting_transcript_utterance: "MeetingTranscriptEvent",
  meeting_transcript_gap: "MeetingTranscriptEvent",
  meeting_speaker_event: "SpeakerView",
  meeting_ended_event: "MeetingEndedEvent",
};

function typeErrors(source: string): string[] {
  const file = join(web, "src/bridge/__golden_check__.ts");
  const host = ts.createCompilerHost({});
  const read = host.readFile;
  host.readFile = (f) => (f === file ? source : read(f));
  const exists = host.fileExists;
  host.fileExists = (f) => f === file || exists(f);
  const program = ts.createProgram([file], { strict: true, noEmit: true, target: ts.ScriptTarget.ES2020, moduleResolution: ts.ModuleResolutionKind.Bundler, module: ts.ModuleKind.ESNext, skipLibCheck: true, types: [] }, host);
  return ts.getPreEmitDiagnostics(program).map((d) => `${d.file ? d.file.fileName.split("/").pop() + ":" + (d.file.getLineAndCharacterOfPosition(d.start ?? 0).line + 1) : ""} ${ts.flattenDiagnosticMessageText(d.messageText, "\n")}`);
}

describe("golden records", () => {
  // The catalogue is checked on its own (catalogue.test.ts).
  const files = readdirSync(join(web, "golden")).filter((f) => f.endsWith(".json") && f !== "catalogue.json");

  it("covers every file the core writes", () => {
    expect(files.map((f) => f.replace(/\.json$/, "")).sort()).toEqual(Object.keys(TYPES).sort());
  });

  it("type-checks each record as the interface's type", () => {
    const lines = ['import type * as R from "./records";'];
    for (const f of files) {
      const name = f.replace(/\.json$/, "");
      const value = JSON.parse(readFileSync(join(web, "golden", f), "utf8"));
      lines.push(`export const ${name}: R.${TYPES[name]} = ${JSON.stringify(value, null, 1)};`);
    }
    expect(typeErrors(lines.join("\n"))).toEqual([]);
  });

  it("would catch a key the interface does not know", () => {
    const value = JSON.parse(readFileSync(join(web, "golden/saved_voice_view.json"), "utf8"));
    const errors = typeErrors(`import type * as R from "./records";\nexport const x: R.SavedVoiceView = ${JSON.stringify({ ...value, extra: 1 })};`);
    expect(errors.join()).toMatch(/extra/);
  });
});
