// Meetings: the recorder, the past meetings, the saved voices and the meeting settings.
import { createContext, type ComponentChildren } from "preact";
import { useContext, useEffect, useRef, useState } from "preact/hooks";
import { client } from "../bridge/client";
import type { GapView, MeetingAudioRetention, UnreadableMeeting, MeetingEndedEvent, MeetingLevelTick, MeetingPhaseEvent, MeetingStartRefusal, MeetingTranscriptEvent, SettingsView, SpeakerView, TrackKind, UtteranceView } from "../bridge/records";
import type { MeetingNotesChoice } from "../bridge/commands";
import { useSettingChange, useSettings } from "../app/settings";
import { Icon } from "../ui/icons";
import { Disclosure, Empty, Failure, Loaded, PaneHeader, Section, Select, Switch, TextSetting, formatDuration, formatOffset, formatWhen, plural, useAction, useCommand, useEvent } from "../ui/kit";
import { LevelBar } from "../ui/level";
import { CalendarPanel } from "./calendar";
import { PromptPreviewBox } from "./checks";
import { MeetingDetailView, NotesBlocked, gapText, meetingTitle, speakerName, transcriptEntries, useNotesBlocker } from "./meeting_detail";
import { VoiceDetail } from "./voice_detail";
import { LiveMeeting } from "./live_meeting";
import { NotesReadiness } from "./notes_readiness";
import { Projects } from "./projects";
import type { PaneProps } from "./registry";

// What the recorder shows of the live meeting, built from its events.
export interface Live {
  phase: MeetingPhaseEvent | null;
  // When the phase arrived, so the clock can run on between events.
  phaseAt: number;
  lines: UtteranceView[];
  gaps: GapView[];
  speakers: SpeakerView[];
  levels: Partial<Record<TrackKind, MeetingLevelTick>>;
  ended: MeetingEndedEvent | null;
  refusal: MeetingStartRefusal | null;
}
export const NO_MEETING: Live = { phase: null, phaseAt: 0, lines: [], gaps: [], speakers: [], levels: {}, ended: null, refusal: null };

export type LiveEvent =
  | { on: "phase"; p: MeetingPhaseEvent; at: number }
  | { on: "transcript"; p: MeetingTranscriptEvent }
  | { on: "speaker"; p: SpeakerView }
  | { on: "levels"; p: MeetingLevelTick }
  | { on: "ended"; p: MeetingEndedEvent }
  | { on: "refused"; p: MeetingStartRefusal };

function upsert<T>(list: T[], item: T, same: (a: T) => boolean): T[] {
  const i = list.findIndex(same);
  if (i < 0) return [...list, item];
  const next = list.slice();
  next[i] = item;
  return next;
}

export function liveStep(s: Live, e: LiveEvent): Live {
  switch (e.on) {
    case "phase": {
      // The notes of an earlier meeting do not end the one that records now.
      if (!e.p.live && s.phase?.live && !s.ended && s.phase.meetingId !== e.p.meetingId) return s;
      // A new meeting starts with an empty page; a notes report of an ended one keeps its page.
      const fresh = e.p.live && s.phase?.meetingId !== e.p.meetingId;
      const base = fresh ? { ...NO_MEETING, levels: s.levels } : s;
      return { ...base, phase: e.p, phaseAt: e.at, refusal: fresh ? null : s.refusal };
    }
    case "transcript":
      if (e.p.kind === "gap") return { ...s, gaps: [...s.gaps, e.p.gap] };
      if (e.p.kind !== "utterance") return s;
      {
        const row = e.p.row;
        return { ...s, lines: upsert(s.lines, row, (l) => l.id === row.id) };
      }
    case "speaker":
      return { ...s, speakers: upsert(s.speakers, e.p, (x) => x.localId === e.p.localId) };
    case "levels":
      return { ...s, levels: { ...s.levels, [e.p.track]: e.p } };
    case "ended": {
      // Lines shown while still changing and never finished were not saved: they go.
      const stale = new Set(e.p.stalePartialIds);
      return { ...s, ended: e.p, lines: s.lines.filter((l) => !stale.has(l.id)) };
    }
    case "refused":
      return { ...s, refusal: e.p };
  }
}

export const isLive = (s: Live) => !!s.phase?.live && !s.ended;

export function elapsedOf(s: Live, now: number): number {
  if (!s.phase) return 0;
  return s.phase.phase === "recording" ? s.phase.elapsedMs + Math.max(0, now - s.phaseAt) : s.phase.elapsedMs;
}

const LEVEL_TEXT: Record<MeetingLevelTick["state"], string> = { silent: "Silent", quiet: "Quiet", good: "Good", loud: "Loud" };
const TRACK_TEXT: Record<TrackKind, string> = { microphone: "Your microphone", loopback: "The call (this computer's sound)" };

// The bar draws what the word under it is judged on: the microphone's peaks, the call's average.
function Levels({ levels }: { levels: Live["levels"] }) {
  return (
    <div class="levels" data-testid="meeting-levels">
      {(["microphone", "loopback"] as const).map((t) => {
        const tick = levels[t];
        return (
          <div class={tick?.active ? "level-row" : "level-row idle"} key={t}>
            <span class="level-name">{TRACK_TEXT[t]}</span>
            <LevelBar dbfs={tick?.active ? (t === "microphone" ? tick.peakDbfs : tick.rmsDbfs) : null} label={TRACK_TEXT[t]} />
            <span class={`level-state state-${tick?.state ?? "none"}`}>{tick ? (tick.active ? LEVEL_TEXT[tick.state] : tick.heard ? "Heard" : "Not heard") : "—"}</span>
          </div>
        );
      })}
    </div>
  );
}

function statusOf(s: Live, now: number): string {
  const p = s.phase;
  if (s.ended && (!p || p.phase === "ended")) return s.ended.banner;
  if (!p) return "";
  switch (p.phase) {
    case "recording":
      return `Recording · ${formatOffset(elapsedOf(s, now))}`;
    case "paused":
      return `Paused · ${formatOffset(p.elapsedMs)}`;
    case "notes":
      return p.notesPercent == null ? "Writing the notes…" : `Writing the notes… ${p.notesPercent}%`;
    case "stopping":
    case "repairing":
    case "compressing":
    case "finalizing":
      return "Finishing the meeting…";
    case "ended":
      return "The meeting ended.";
    default:
      return p.live ? "Starting…" : "";
  }
}

const LiveCtx = createContext<[Live, (f: (s: Live) => Live) => void]>([NO_MEETING, () => {}]);

// The live meeting is followed for the whole window, so the recorder shows it again after the
// user has looked at another pane.
export function LiveMeetingProvider({ children }: { children: ComponentChildren }) {
  const [live, setLive] = useState<Live>(NO_MEETING);
  const step = (e: LiveEvent) => setLive((s) => liveStep(s, e));
  useEvent("meeting-phase", (p) => step({ on: "phase", p, at: Date.now() }));
  useEvent("meeting-transcript", (p) => step({ on: "transcript", p }));
  useEvent("meeting-speakers", (p) => step({ on: "speaker", p }));
  useEvent("meeting-levels", (p) => step({ on: "levels", p }));
  useEvent("meeting-ended", (p) => step({ on: "ended", p }));
  useEvent("meeting-start-refused", (p) => step({ on: "refused", p }));
  // A window opened while a meeting records has missed its start: the stored list names the
  // meeting that records now, and its stored transcript is what was said so far.
  useEffect(() => {
    let gone = false;
    void (async () => {
      const list = await client.invoke("list_meetings");
      const row = list.ok ? list.value.find((m) => m.state === "recording") : undefined;
      if (!row || gone) return;
      const at = Date.now();
      const p: MeetingPhaseEvent = { meetingId: row.id, phase: "recording", live: true, banner: null, warning: null, remainingMs: null, elapsedMs: Math.max(0, at - row.startedAtUnixMs), notesPercent: null };
      // An event that came meanwhile knows better than the list.
      setLive((s) => (s.phase || s.ended ? s : liveStep(s, { on: "phase", p, at })));
      const detail = await client.invoke("meeting_detail", { meetingId: row.id });
      if (!detail.ok || gone) return;
      const { utterances, gaps } = detail.value;
      setLive((s) => {
        if (s.phase?.meetingId !== row.id || s.ended) return s;
        const lines = [...utterances.filter((u) => !s.lines.some((l) => l.id === u.id)), ...s.lines];
        return { ...s, lines, gaps: s.gaps.length ? s.gaps : gaps };
      });
    })();
    return () => {
      gone = true;
    };
  }, []);
  return <LiveCtx.Provider value={[live, setLive]}>{children}</LiveCtx.Provider>;
}

// The meeting Past meetings opens with when the Recorder sends the user there.
let openOnArrival: string | null = null;

export function Recorder({ go }: PaneProps) {
  const act = useAction();
  const [live, setLive] = useContext(LiveCtx);
  const [now, setNow] = useState(Date.now());
  const recording = isLive(live);
  const paused = live.phase?.phase === "paused";
  const ticking = live.phase?.phase === "recording" && recording;
  useEffect(() => {
    if (!ticking) return;
    const t = setInterval(() => setNow(Date.now()), 1000);
    return () => clearInterval(t);
  }, [ticking]);
  // The transcript follows the newest line while the reader is at its end.
  const end = useRef<HTMLDivElement>(null);
  useEffect(() => {
    const pane = end.current?.closest(".pane");
    if (pane && pane.scrollHeight - pane.scrollTop - pane.clientHeight < 160) end.current?.scrollIntoView({ block: "end" });
  }, [live.lines.length]);

  // The meeting's own events clear the page: its first one may come before this reply.
  // A refused start answers its record: shown with its way out, like the refusal event.
  const start = async () => {
    const r = await act.run(() => client.invoke("start_meeting"), () => setLive((s) => ({ ...s, refusal: null })));
    if (!r.ok && (r.exit === "models" || r.exit === "dismiss")) {
      act.clear();
      setLive((s) => ({ ...s, refusal: { sentence: r.sentence, exit: r.exit as "models" | "dismiss" } }));
    }
  };
  const names = new Map(live.speakers.map((sp) => [sp.label, speakerName(sp)]));
  const warning = live.phase?.warning?.short ?? null;
  const banner = live.phase?.banner;
  const status = statusOf(live, now);
  // The bars show while a meeting records and while the sound check sends readings.
  const showLevels = recording || Object.values(live.levels).some((t) => t?.active);
  // At stop the user learns whether notes will come at all.
  const blocker = useNotesBlocker(!!live.ended, live.ended?.meetingId);
  return (
    <>
      {/* While it records, Pause and Stop stay in reach of a reader following the transcript. */}
      <PaneHeader title="Recorder" subtitle="Records your microphone and the computer's sound as two tracks." sticky={recording}>
        {!recording ? (
          <>
            <button class="button" type="button" data-testid="test-levels" aria-pressed={showLevels} disabled={act.busy} onClick={() => void act.run(() => client.invoke("test_meeting_levels"))}>
              {showLevels ? "Stop the sound check" : "Check sound"}
            </button>
            <button class="button primary" type="button" data-testid="start-meeting" disabled={act.busy} onClick={() => void start()}>
              <Icon name="record" size={18} /> Start recording
            </button>
          </>
        ) : (
          <>
            <button class="button" type="button" data-testid="pause-meeting" onClick={() => void act.run(() => client.invoke(paused ? "resume_meeting" : "pause_meeting"))}>
              {paused ? "Resume" : "Pause"}
            </button>
            <button class="button danger" type="button" data-testid="stop-meeting" onClick={() => void act.run(() => client.invoke("stop_meeting"))}>
              Stop
            </button>
          </>
        )}
      </PaneHeader>
      <Failure sentence={act.failure} />
      {live.refusal && (
        <div class="failure refusal" role="alert" data-testid="start-refused">
          <span class="grow">{live.refusal.sentence}</span>
          {live.refusal.exit === "models" && (
            <button class="button" type="button" onClick={() => go("settings_models")}>
              Get the models
            </button>
          )}
          <button class="button" type="button" onClick={() => setLive((s) => ({ ...s, refusal: null }))}>
            Dismiss
          </button>
        </div>
      )}
      {warning && (
        <p class="warning" role="alert" data-testid="meeting-warning">
          <strong>{warning}.</strong> {banner && banner !== warning ? banner : ""}
        </p>
      )}
      {status && (
        <div class={recording ? "live-status on" : "live-status"} role="status" data-testid="meeting-status">
          {recording && !paused && <span class="dot" aria-hidden="true" />}
          <span class="strong">{status}</span>
          {live.phase?.remainingMs != null && recording && <span class="muted"> · ends by itself in {formatDuration(live.phase.remainingMs)}</span>}
          {!warning && banner && recording && <span class="muted"> · {banner}</span>}
        </div>
      )}
      {showLevels && <Levels levels={live.levels} />}
      {recording && live.phase && (
        <LiveMeeting
          key={`${live.phase.meetingId}:${live.phase.phase === null ? "starting" : "on"}`}
          meetingId={live.phase.meetingId}
          onSpeakers={(list) => setLive((s) => list.reduce((at, p) => (at.speakers.some((x) => x.localId === p.localId) ? at : liveStep(at, { on: "speaker", p })), s))}
        />
      )}
      {live.ended?.salvageTranscript && (
        <Disclosure summary="What was heard before the meeting stopped">
          <p class="quote">{live.ended.salvageTranscript}</p>
        </Disclosure>
      )}
      {live.ended && (
        <p class="muted small" data-testid="meeting-ended">
          {formatDuration(live.ended.durationMs)} · {plural(live.ended.utteranceCount, "line")}
          {live.ended.gapCount ? ` · ${plural(live.ended.gapCount, "gap")}` : ""}.{" "}
          <a href="#meetings_past" data-testid="open-ended-meeting" onClick={(e) => { e.preventDefault(); openOnArrival = live.ended?.meetingId ?? null; go("meetings_past"); }}>
            Open it in Past meetings
          </a>
        </p>
      )}
      {live.ended && !recording && blocker && <NotesBlocked blocker={blocker} go={go} />}
      {live.speakers.length > 0 && (
        <ul class="speaker-chips" aria-label="Speakers">
          {live.speakers.map((sp) => (
            <li key={sp.localId} class="tag">
              {speakerName(sp)}
              <span class="muted small">
                · {plural(sp.turns, "turn")}
              </span>
            </li>
          ))}
        </ul>
      )}
      {!recording && !live.ended && <CalendarPanel />}
      <Section title={recording ? "Live transcript" : "Transcript"}>
        {live.lines.length === 0 && live.gaps.length === 0 ? (
          <Empty>{recording ? "Listening…" : "Start a recording to see its transcript here."}</Empty>
        ) : (
          <ol class="transcript" aria-live="polite" data-testid="live-transcript">
            {transcriptEntries(live.lines, live.gaps).map((e, i) =>
              e.line ? (
                <li key={e.line.id} class={e.line.partial ? "line partial" : "line"}>
                  <span class="line-at">{formatOffset(e.line.atMs)}</span>
                  <span class="speaker">{names.get(e.line.label) ?? e.line.label}</span>
                  <span class="line-text">{e.line.text}</span>
                </li>
              ) : (
                <li key={`gap-${i}`} class="gap">
                  <span class="line-at">{formatOffset(e.at)}</span>
                  <span>{gapText(e.gap!)}</span>
                </li>
              ),
            )}
          </ol>
        )}
        <div ref={end} />
      </Section>
    </>
  );
}

export function PastMeetings({ go }: PaneProps) {
  const list = useCommand("list_meetings");
  const unreadable = useCommand("list_unreadable_meetings");
  // The list says it when the store cannot be read; the parts below then need not.
  const listFailure = list.load.state === "failed" ? list.load.sentence : undefined;
  const act = useAction();
  const [open, setOpen] = useState<string | null>(() => {
    const id = openOnArrival;
    openOnArrival = null;
    return id;
  });
  const [deleting, setDeleting] = useState<string | null>(null);
  useEvent("meeting-ended", () => void list.reload());
  if (open)
    return (
      <MeetingDetailView
        meetingId={open}
        go={go}
        onBack={() => {
          // The meeting may have been filed or had its items changed meanwhile.
          void list.reload();
          setOpen(null);
        }}
        onDeleted={(items) => {
          list.set(items);
          setOpen(null);
        }}
      />
    );
  return (
    <>
      <PaneHeader title="Past meetings" />
      <Failure sentence={act.failure} />
      <Loaded load={list.load}>
        {(items) =>
          items.length === 0 ? (
            <Empty>No meetings yet. Start one from the Recorder.</Empty>
          ) : (
            <ul class="list card" data-testid="meetings">
              {items.map((m) => (
                <li class="list-row" key={m.id}>
                  <button class="row-button grow" type="button" data-testid={`open-${m.id}`} onClick={() => setOpen(m.id)}>
                    <span class="chevron" aria-hidden="true">
                      ›
                    </span>
                    <span class="strong block">{meetingTitle(m)}</span>
                    <span class="muted small block">
                      {formatWhen(m.startedAtUnixMs)} · {formatDuration(m.durationMs)} · {plural(m.speakerCount, "speaker")}
                      {m.openActionItems ? ` · ${plural(m.openActionItems, "open item")}` : ""}
                      {m.project ? ` · ${m.project}` : ""}
                    </span>
                    {m.interruption && <span class="hint small block">{m.interruption}</span>}
                  </button>
                  {m.state !== "complete" && <span class="chip">{m.state === "recording" ? "Recording" : m.state === "processing" ? "Processing" : "Stopped early"}</span>}
                  <DeleteButtons
                    asking={deleting === m.id}
                    label={`Delete ${meetingTitle(m)}`}
                    testid={`delete-${m.id}`}
                    onAsk={() => setDeleting(m.id)}
                    onKeep={() => setDeleting(null)}
                    onDelete={() => void act.run(() => client.invoke("delete_meeting", { meetingId: m.id }), list.set)}
                  />
                </li>
              ))}
            </ul>
          )
        }
      </Loaded>
      {unreadable.load.state === "ready" && unreadable.load.value.length > 0 && (
        <UnreadableList
          items={unreadable.load.value}
          onDelete={(id) =>
            void act.run(() => client.invoke("delete_meeting", { meetingId: id }), (v) => {
              list.set(v);
              void unreadable.reload();
            })
          }
        />
      )}
      {unreadable.load.state === "failed" && unreadable.load.sentence !== listFailure && (
        <Section title="Meetings that can't be read">
          <Failure sentence={unreadable.load.sentence} />
        </Section>
      )}
      <Projects version={list.load.state === "ready" ? list.load.value.length : 0} hidden={listFailure} />
    </>
  );
}

// A row's delete: the bin asks, then Delete or Keep.
function DeleteButtons(p: { asking: boolean; label: string; testid: string; onAsk: () => void; onKeep: () => void; onDelete: () => void }) {
  return p.asking ? (
    <>
      <button class="button danger" type="button" data-testid={p.testid} onClick={p.onDelete}>
        Delete
      </button>
      <button class="button" type="button" onClick={p.onKeep}>
        Keep
      </button>
    </>
  ) : (
    <button class="icon-button" type="button" aria-label={p.label} onClick={p.onAsk}>
      <Icon name="trash" size={18} />
    </button>
  );
}

const UNREADABLE_KIND: Record<UnreadableMeeting["kind"], string> = {
  unreadableRow: "Its saved details are damaged.",
  recordingWithoutRow: "Its recording is here, but its transcript and notes are not.",
};

// Meetings the library cannot show, apart from the others: the user sees them and may delete them.
function UnreadableList({ items, onDelete }: { items: UnreadableMeeting[]; onDelete: (id: string) => void }) {
  const [deleting, setDeleting] = useState<string | null>(null);
  return (
    <Section title="Meetings that can't be read">
      <ul class="list" data-testid="unreadable-meetings">
        {items.map((m) => (
          <li class="list-row" key={m.id}>
            <div class="grow">
              <span class="strong block">{m.startedAtUnixMs != null ? `Meeting of ${formatWhen(m.startedAtUnixMs)}` : "Meeting"}</span>
              <span class="muted small block">
                {UNREADABLE_KIND[m.kind]} · <code>{m.id}</code>
              </span>
            </div>
            <DeleteButtons
              asking={deleting === m.id}
              label={`Delete the meeting ${m.id}`}
              testid={`delete-unreadable-${m.id}`}
              onAsk={() => setDeleting(m.id)}
              onKeep={() => setDeleting(null)}
              onDelete={() => onDelete(m.id)}
            />
          </li>
        ))}
      </ul>
    </Section>
  );
}


export function Voices() {
  const list = useCommand("list_saved_voices");
  const act = useAction();
  const [renaming, setRenaming] = useState<string | null>(null);
  const [opened, setOpened] = useState<string | null>(null);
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
                <li class="list-row wrap" key={v.personId}>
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
                        {plural(v.voiceprints, "voice sample")} · last heard {formatWhen(v.lastSeenUnixMs)}
                      </div>
                    </div>
                  )}
                  <button class="button" type="button" onClick={() => { setRenaming(v.personId); setName(v.name); }}>
                    Rename
                  </button>
                  <button class="button" type="button" aria-label={`Samples of ${v.name}`} aria-expanded={opened === v.personId} onClick={() => setOpened(opened === v.personId ? null : v.personId)}>
                    Samples
                  </button>
                  <button class="button" type="button" onClick={() => void act.run(() => client.invoke("forget_saved_voice", { personId: v.personId }), () => void list.reload())}>
                    Forget
                  </button>
                  {opened === v.personId && <VoiceDetail voice={v} others={voices.filter((o) => o.personId !== v.personId)} onChanged={() => void list.reload()} />}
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
              <NotesReadiness version={s} />
              <Switch label="Offer to record calendar meetings" checked={s.calendarPrompts} onChange={(on) => void c.run("set_calendar_prompts", { value: on })} />
              {s.calendarMutedSeriesCount > 0 && (
                <div class="row">
                  <span class="row-label">{s.calendarMutedSeriesCount} muted meeting series</span>
                  <button class="button" type="button" onClick={() => void c.run("clear_calendar_muted_series", {})}>
                    Unmute all
                  </button>
                </div>
              )}
              <PromptPreviewBox meeting />
            </Section>
            <Failure sentence={c.failure} />
          </>
        )}
      </Loaded>
    </>
  );
}
