// Meetings: the recorder, the past meetings, the saved voices and the meeting settings.
import { useState } from "preact/hooks";
import { client } from "../bridge/client";
import type { MeetingAudioRetention, SettingsView } from "../bridge/records";
import type { MeetingNotesChoice } from "../bridge/commands";
import { useSettingChange, useSettings } from "../app/settings";
import { Icon } from "../ui/icons";
import { Empty, Failure, Loaded, PaneHeader, Section, Select, Switch, TextSetting, formatDuration, formatWhen, useAction, useCommand, useEvent } from "../ui/kit";

type Line = { key: string; label: string; text: string };

// Transcript events carry utterances and gaps; an utterance with the same id replaces its
// earlier, provisional self.
export function applyTranscript(lines: Line[], payload: unknown): Line[] {
  const p = payload as { kind?: string; row?: { id: string; label: string; displayName: string | null; linkName: string | null; text: string } };
  if (p?.kind !== "utterance" || !p.row) return lines;
  const line = { key: p.row.id, label: p.row.displayName ?? p.row.linkName ?? p.row.label, text: p.row.text };
  const i = lines.findIndex((l) => l.key === line.key);
  if (i < 0) return [...lines, line];
  const next = lines.slice();
  next[i] = line;
  return next;
}

export function Recorder() {
  const act = useAction();
  const [phase, setPhase] = useState<string>("idle");
  const [lines, setLines] = useState<Line[]>([]);
  const [warning, setWarning] = useState<string | null>(null);
  useEvent("meeting-phase", (p) => setPhase(typeof p === "string" ? p : ((p as { phase?: string })?.phase ?? "idle")));
  useEvent("meeting-transcript", (p) => setLines((l) => applyTranscript(l, p)));
  useEvent("meeting-warning", (p) => setWarning(typeof p === "string" ? p : ((p as { sentence?: string })?.sentence ?? null)));
  useEvent("meeting-ended", () => setPhase("idle"));
  const recording = phase !== "idle" && phase !== "stopped" && phase !== "ended";
  const paused = phase === "paused";
  return (
    <>
      <PaneHeader title="Recorder" subtitle="Records your microphone and the computer's sound as two tracks.">
        {!recording ? (
          <button class="button primary" type="button" data-testid="start-meeting" disabled={act.busy} onClick={() => void act.run(() => client.invoke("start_meeting"), () => setLines([]))}>
            <Icon name="record" size={18} /> Start recording
          </button>
        ) : (
          <>
            <button class="button" type="button" onClick={() => void act.run(() => client.invoke(paused ? "resume_meeting" : "pause_meeting"))}>
              {paused ? "Resume" : "Pause"}
            </button>
            <button class="button danger" type="button" data-testid="stop-meeting" onClick={() => void act.run(() => client.invoke("stop_meeting"))}>
              Stop
            </button>
          </>
        )}
      </PaneHeader>
      <Failure sentence={act.failure} />
      {warning && <p class="warning">{warning}</p>}
      <Section title={recording ? (paused ? "Paused" : "Recording") : "Live transcript"}>
        {lines.length === 0 ? (
          <Empty>{recording ? "Listening…" : "Start a recording to see its transcript here."}</Empty>
        ) : (
          <ol class="transcript" aria-live="polite">
            {lines.map((l) => (
              <li key={l.key}>
                <span class="speaker">{l.label}</span> {l.text}
              </li>
            ))}
          </ol>
        )}
      </Section>
    </>
  );
}

export function PastMeetings() {
  const list = useCommand("list_meetings");
  const act = useAction();
  useEvent("meeting-ended", () => void list.reload());
  return (
    <>
      <PaneHeader title="Past meetings" />
      <Failure sentence={act.failure} />
      <Loaded load={list.load}>
        {(items) =>
          items.length === 0 ? (
            <Empty>No meetings yet.</Empty>
          ) : (
            <ul class="list card" data-testid="meetings">
              {items.map((m) => (
                <li class="list-row" key={m.id}>
                  <div class="grow">
                    <div class="strong">{m.title ?? m.notesTitle ?? "Meeting"}</div>
                    <div class="muted small">
                      {formatWhen(m.startedAtUnixMs)} · {formatDuration(m.durationMs)} · {m.speakerCount} speakers
                      {m.openActionItems ? ` · ${m.openActionItems} open items` : ""}
                    </div>
                  </div>
                  <button class="button" type="button" onClick={() => void act.run(() => client.invoke("copy_meeting_markdown", { meetingId: m.id, withTranscript: true }))}>
                    Copy
                  </button>
                  <button class="icon-button" type="button" aria-label={`Delete ${m.title ?? "meeting"}`} onClick={() => void act.run(() => client.invoke("delete_meeting", { meetingId: m.id }), () => void list.reload())}>
                    <Icon name="trash" size={18} />
                  </button>
                </li>
              ))}
            </ul>
          )
        }
      </Loaded>
    </>
  );
}

export function Voices() {
  const list = useCommand("list_saved_voices");
  const act = useAction();
  const [renaming, setRenaming] = useState<string | null>(null);
  const [name, setName] = useState("");
  return (
    <>
      <PaneHeader title="Voices" subtitle="People Velto recognises in meetings by their voice." />
      <Failure sentence={act.failure} />
      <Loaded load={list.load}>
        {(voices) =>
          voices.length === 0 ? (
            <Empty>No saved voices. Name a speaker in a meeting and choose to remember them.</Empty>
          ) : (
            <ul class="list card" data-testid="voices">
              {voices.map((v) => (
                <li class="list-row" key={v.personId}>
                  {renaming === v.personId ? (
                    <form
                      class="pair-form grow"
                      onSubmit={(e) => {
                        e.preventDefault();
                        void act.run(() => client.invoke("rename_saved_voice", { personId: v.personId, name }), () => {
                          setRenaming(null);
                          void list.reload();
                        });
                      }}
                    >
                      <input aria-label="New name" value={name} onInput={(e) => setName((e.target as HTMLInputElement).value)} />
                      <button class="button primary" type="submit">
                        Save
                      </button>
                    </form>
                  ) : (
                    <div class="grow">
                      <div class="strong">{v.name}</div>
                      <div class="muted small">
                        {v.voiceprints} voice samples · last heard {formatWhen(v.lastSeenUnixMs)}
                      </div>
                    </div>
                  )}
                  <button class="button" type="button" onClick={() => { setRenaming(v.personId); setName(v.name); }}>
                    Rename
                  </button>
                  <button class="button" type="button" onClick={() => void act.run(() => client.invoke("forget_saved_voice", { personId: v.personId }), () => void list.reload())}>
                    Forget
                  </button>
                </li>
              ))}
            </ul>
          )
        }
      </Loaded>
    </>
  );
}

export const RETENTION: readonly (readonly [MeetingAudioRetention, string])[] = [
  ["after_processing", "Delete after processing"],
  ["thirty_days", "30 days"],
  ["ninety_days", "90 days"],
  ["until_deleted", "Until I delete it"],
];

export function notesChoice(on: boolean, s: SettingsView): MeetingNotesChoice {
  if (on && s.cleanupMode === "cloud") return { kind: "cloud", provider: s.cleanupPrimaryProvider };
  if (on && s.cleanupMode === "own_server" && s.ownServer) return { kind: "ownServer", baseUrl: s.ownServer.baseUrl, model: s.ownServer.model };
  return { kind: "off" };
}

export function MeetingSettings() {
  const { load } = useSettings();
  const c = useSettingChange();
  return (
    <>
      <PaneHeader title="Meeting settings" />
      <Loaded load={load}>
        {(s) => (
          <>
            <Section title="Recording">
              <TextSetting label="Start and stop a recording" value={s.meetingShortcut} onSave={(v) => void c.run("set_meeting_shortcut", { shortcut: v })} />
              <Select label="Keep meeting audio" value={s.meetingAudioRetention} options={RETENTION} testId="retention" onChange={(v) => void c.run("set_meeting_audio_retention", { retention: v })} />
              <Switch label="Remember voices" hint="Recognise people you have named before." checked={s.meetingRememberVoices} onChange={(on) => void c.run("set_meeting_remember_voices", { enabled: on })} />
            </Section>
            <Section title="Notes and calendar">
              <Switch
                label="Write notes with the cleanup provider"
                hint={s.cleanupMode === "cloud" || s.cleanupMode === "own_server" ? "Instead of the model on this computer." : "Choose a cloud provider or your own server for cleanup first."}
                checked={s.meetingNotesUseCleanupProvider}
                disabled={!s.meetingNotesUseCleanupProvider && s.cleanupMode !== "cloud" && s.cleanupMode !== "own_server"}
                onChange={(on) => void c.run("set_meeting_notes_use_cleanup_provider", { choice: notesChoice(on, s) })}
              />
              <Switch label="Offer to record calendar meetings" checked={s.calendarPrompts} onChange={(on) => void c.run("set_calendar_prompts", { value: on })} />
              {s.calendarMutedSeriesCount > 0 && (
                <div class="row">
                  <span class="row-label">{s.calendarMutedSeriesCount} muted meeting series</span>
                  <button class="button" type="button" onClick={() => void c.run("clear_calendar_muted_series", {})}>
                    Unmute all
                  </button>
                </div>
              )}
            </Section>
            <Failure sentence={c.failure} />
          </>
        )}
      </Loaded>
    </>
  );
}
