// The core's records (web/golden/, written by the core's own test) must type-check as the
// interface's types: each file becomes an object literal of its type, so a key the interface
// lacks, a key it expects and misses, a wrong type or an unknown name fails here.
import { describe, expect, it } from "vitest";
import { existsSync, readFileSync, readdirSync } from "node:fs";
import { join } from "node:path";
import ts from "typescript";
import { golden, goldenDir } from "./golden_files";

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
  // The catalogue is checked on its own (catalogue.test.ts), and refused.json below.
  const files = readdirSync(goldenDir).filter((f) => f.endsWith(".json") && f !== "catalogue.json" && f !== "refused.json");

  it("covers every file the core writes", () => {
    expect(files.map((f) => f.replace(/\.json$/, "")).sort()).toEqual(Object.keys(TYPES).sort());
  });

  it("type-checks each record as the interface's type", () => {
    const lines = ['import type * as R from "./records";'];
    for (const f of files) {
      const name = f.replace(/\.json$/, "");
      const value = golden(name);
      lines.push(`export const ${name}: R.${TYPES[name]} = ${JSON.stringify(value, null, 1)};`);
    }
    expect(typeErrors(lines.join("\n"))).toEqual([]);
  });

  it("would catch a key the interface does not know", () => {
    const value = golden<object>("saved_voice_view");
    const errors = typeErrors(`import type * as R from "./records";\nexport const x: R.SavedVoiceView = ${JSON.stringify({ ...value, extra: 1 })};`);
    expect(errors.join()).toMatch(/extra/);
  });
});

// The replies of the commands the pages call and the payloads of the events they listen to, as
// the core's own command bodies and emitters produced them (web/golden/replies/, web/golden/events/,
// written by the core host's golden test).
const catalogue = golden<{ commands: Record<string, string>; events: Record<string, string> }>("catalogue");

// Every source file of the pages (not the bridge's declarations) and the names it quotes.
function pageSources(dir = join(web, "src")): string[] {
  return readdirSync(dir, { withFileTypes: true }).flatMap((e) =>
    e.isDirectory() ? (e.name === "bridge" ? [] : pageSources(join(dir, e.name))) : /\.tsx?$/.test(e.name) ? [readFileSync(join(dir, e.name), "utf8")] : [],
  );
}
const sources = pageSources();
const quoted = new Set(sources.flatMap((text) => [...text.matchAll(/"([a-z][a-z0-9_-]*)"/g)].map((m) => m[1])));
const listened = new Set(sources.flatMap((text) => [...text.matchAll(/(?:useEvent|listen)\(\s*"([a-z-]+)"/g)].map((m) => m[1])));
const paneCommands = Object.keys(catalogue.commands).filter((c) => quoted.has(c));
// What the core's test found refused or never sent on a machine like its own, each with why.
const refusedHere = golden<{ commands: Record<string, string>; events: Record<string, string> }>("refused");
const goldenOf = (kind: "replies" | "events", name: string) => join(goldenDir, kind, `${name}.json`);

describe("golden replies and events", () => {
  it("has the reply of every command a page calls, or the command answers null", () => {
    expect(paneCommands.length).toBeGreaterThan(100);
    // The core's test names the commands it refuses on a machine like its own, with their sentence.
    const refused = refusedHere.commands;
    const missing = paneCommands.filter((c) => catalogue.commands[c] !== "null" && !existsSync(goldenOf("replies", c)) && !(c in refused));
    expect(missing).toEqual([]);
    expect(Object.keys(refused).filter((c) => existsSync(goldenOf("replies", c)))).toEqual([]);
    // A null reply has nothing to check; a file for one would be stale.
    expect(paneCommands.filter((c) => catalogue.commands[c] === "null" && existsSync(goldenOf("replies", c)))).toEqual([]);
  });

  it("has the payloads of every event a page listens to", () => {
    expect([...listened].filter((e) => !(e in catalogue.events))).toEqual([]);
    expect([...listened].filter((e) => !existsSync(goldenOf("events", e)) && !(e in refusedHere.events))).toEqual([]);
  });

  it("type-checks each reply as commands.ts declares it and each payload as events.ts does", () => {
    const lines = ['import type { CommandReplies } from "./commands";', 'import type { EventPayloads } from "./events";'];
    for (const f of readdirSync(join(goldenDir, "replies"))) {
      const name = f.replace(/\.json$/, "");
      lines.push(`export const reply_${name}: CommandReplies["${name}"] = ${JSON.stringify(golden(`replies/${name}`), null, 1)};`);
    }
    for (const f of readdirSync(join(goldenDir, "events"))) {
      const name = f.replace(/\.json$/, "");
      const payloads = golden(`events/${name}`);
      expect(Array.isArray(payloads) && payloads.length > 0, name).toBe(true);
      lines.push(`export const event_${name.replace(/-/g, "_")}: EventPayloads["${name}"][] = ${JSON.stringify(payloads, null, 1)};`);
    }
    expect(typeErrors(lines.join("\n"))).toEqual([]);
  });

  it("would catch a reply whose shape the interface does not declare", () => {
    const value = golden("replies/assistant_connections");
    const errors = typeErrors(`import type { CommandReplies } from "./commands";\nexport const x: CommandReplies["assistant_clients"] = ${JSON.stringify(value)};`);
    expect(errors).not.toEqual([]);
  });
});
