// One saved meeting: its notes, action items, speakers and transcript, with the edits the
// library offers (names, merges, words given to another speaker, items, description, filing).
import { useEffect, useMemo, useState } from "preact/hooks";
import { client } from "../bridge/client";
import type { GivePiece, MeetingRowsTarget } from "../bridge/commands";
import type { ActionItemState, ActionItemView, AppPage, GapView, MeetingDetail, MeetingListItem, NotesModelView, NotesState, SpeakerView, UtteranceView } from "../bridge/records";
import { Icon } from "../ui/icons";
import { Empty, Failure, Loaded, PaneHeader, Section, copyText, formatDuration, formatOffset, formatWhen, plural, useAction, useCommand, useEvent } from "../ui/kit";
import { DescriptionField, ProjectField } from "./meeting_about";

export const meetingTitle = (m: { title: string | null; notesTitle: string | null }) => m.title ?? m.notesTitle ?? "Meeting";
// A suggested person is only a guess: the speaker keeps its label until the user confirms it.
export const speakerName = (v: { displayName: string | null; linkName: string | null; label: string; band?: SpeakerView["band"] }) =>
  v.displayName ?? (v.band === "suggested" ? null : v.linkName) ?? v.label;

// The number at the end of an id "meeting:number".
export function seqOf(id: string): number {
  return Number(id.slice(id.lastIndexOf(":") + 1));
}

// The commands count a line's text in UTF-8 bytes; the page counts UTF-16 units.
export function byteOffset(text: string, index: number): number {
  return new TextEncoder().encode(text.slice(0, index)).length;
}

const GAP_KIND: Record<GapView["kind"], string> = {
  capture_loss: "Audio was lost",
  silent: "No sound",
  consumer_loss: "Audio was dropped",
  paused: "Paused",
};
const GAP_REPAIR: Record<GapView["repair"], string> = {
  pending: "being recovered",
  repaired: "recovered",
  partly_repaired: "partly recovered",
  not_recovered: "",
};
export function gapText(g: GapView): string {
  const where = g.track === "microphone" ? "your microphone" : "the call";
  return [`${GAP_KIND[g.kind]} from ${where} for ${formatDuration(g.lengthMs)}`, GAP_REPAIR[g.repair]].filter(Boolean).join(", ");
}

export const NOTES_STATE: Record<NotesState, string> = {
  not_run: "No notes were written for this meeting.",
  pending: "The notes will be written shortly.",
  writing: "Writing the notes…",
  written: "",
  interrupted: "Writing the notes was interrupted; it will start again.",
  failed: "The notes could not be written.",
  model_missing: "The notes weren't written: no notes model was ready on this computer.",
  memory_too_low: "The notes weren't written: this computer doesn't have enough memory for the notes model.",
};

type Entry = { at: number; line?: UtteranceView; gap?: GapView };
// Lines and gaps in one list by their time; a gap goes before a line that starts with it.
export function transcriptEntries(lines: UtteranceView[], gaps: GapView[]): Entry[] {
  const out: Entry[] = [];
  let g = 0;
  const sorted = [...gaps].sort((a, b) => a.atMs - b.atMs);
  for (const line of lines) {
    while (g < sorted.length && sorted[g].atMs <= line.atMs) out.push({ at: sorted[g].atMs, gap: sorted[g++] });
    out.push({ at: line.atMs, line });
  }
  while (g < sorted.length) out.push({ at: sorted[g].atMs, gap: sorted[g++] });
  return out;
}

// The words selected in the transcript, one piece per line they touch.
export function selectedPieces(lines: UtteranceView[], root: Element | null): GivePiece[] {
  const sel = window.getSelection();
  if (!root || !sel || sel.rangeCount === 0 || sel.isCollapsed) return [];
  const range = sel.getRangeAt(0);
  const pieces: GivePiece[] = [];
  for (const el of root.querySelectorAll<HTMLElement>("[data-line]")) {
    const line = lines.find((l) => l.id === el.dataset.line);
    const node = el.firstChild;
    if (!line || !node || !range.intersectsNode(node)) continue;
    // A boundary outside this line leaves the line's own end; one on the element counts children.
    const at = (container: Node, offset: number, fallback: number) => (container === node ? offset : container === el ? (offset === 0 ? 0 : line.text.length) : fallback);
    const start = at(range.startContainer, range.startOffset, 0);
    const end = at(range.endContainer, range.endOffset, line.text.length);
    if (end > start) pieces.push({ rowId: line.id, revision: line.revision, start: byteOffset(line.text, start), end: byteOffset(line.text, end) });
  }
  return pieces;
}

const REWRITING = "The notes are being written again.";

export function MeetingDetailView({ meetingId, onBack, onDeleted, go }: { meetingId: string; onBack: () => void; onDeleted: (items: MeetingListItem[]) => void; go: (page: AppPage) => void }) {
  const detail = useCommand("meeting_detail", { meetingId });
  const act = useAction();
  const [note, setNote] = useState<string | null>(null);
  // A notes pass of this meeting that ends, written or failed, changes what the page shows.
  useEvent("meeting-phase", (p) => {
    if (p.meetingId !== meetingId || p.live || p.phase !== "ended") return;
    setNote((n) => (n === REWRITING ? null : n));
    void detail.reload();
  });
  const [confirmDelete, setConfirmDelete] = useState(false);
  const title = detail.load.state === "ready" ? meetingTitle(detail.load.value.row) : "Meeting";
  return (
    <>
      <button class="back" type="button" data-testid="meeting-back" onClick={onBack}>
        <span aria-hidden="true">‹</span> Past meetings
      </button>
      <PaneHeader title={title} subtitle={detail.load.state === "ready" ? subtitleOf(detail.load.value) : undefined}>
        {detail.load.state === "ready" && (
          <>
            <button
              class="button"
              type="button"
              data-testid="meeting-copy"
              onClick={() => void act.run(() => client.invoke("copy_meeting_markdown", { meetingId, withTranscript: true }), async (v) => {
                const failure = typeof v === "string" ? await copyText(v) : null;
                if (failure) act.fail(failure);
                else setNote("The meeting is on the clipboard as Markdown.");
              })}
            >
              <Icon name="clipboard" size={16} /> Copy
            </button>
            <button
              class="button"
              type="button"
              data-testid="meeting-export"
              onClick={() => void act.run(() => client.invoke("export_meeting_markdown", { meetingId, withTranscript: true }), (v) => typeof v === "string" && setNote(`Saved to ${v}`))}
            >
              Export…
            </button>
            <button class="icon-button" type="button" aria-label="Delete this meeting" data-testid="meeting-delete" onClick={() => setConfirmDelete(true)}>
              <Icon name="trash" size={18} />
            </button>
          </>
        )}
      </PaneHeader>
      {confirmDelete && (
        <div class="confirm" role="group" aria-label="Delete this meeting">
          <p>
            Delete “<bdi>{title}</bdi>” with its transcript, notes and action items? This cannot be undone.
          </p>
          <button class="button danger" type="button" data-testid="meeting-delete-confirm" onClick={() => void act.run(() => client.invoke("delete_meeting", { meetingId }), onDeleted)}>
            Delete
          </button>
          <button class="button" type="button" onClick={() => setConfirmDelete(false)}>
            Keep it
          </button>
        </div>
      )}
      <Failure sentence={act.failure} />
      {note && (
        <p class="ok" role="status">
          {note}
        </p>
      )}
      <Loaded load={detail.load}>{(d) => <DetailBody d={d} reload={() => void detail.reload()} onNote={setNote} go={go} />}</Loaded>
    </>
  );
}

function subtitleOf(d: MeetingDetail): string {
  const r = d.row;
  return [formatWhen(r.startedAtUnixMs), formatDuration(r.durationMs), plural(r.speakerCount, "speaker"), r.project].filter(Boolean).join(" · ");
}

// Sections that keep edits of their own start afresh from each new reading of the meeting.
const readings = new WeakMap<MeetingDetail, number>();
let lastReading = 0;

function DetailBody({ d, reload, onNote, go }: { d: MeetingDetail; reload: () => void; onNote: (text: string) => void; go: (page: AppPage) => void }) {
  if (!readings.has(d)) readings.set(d, ++lastReading);
  const reading = readings.get(d);
  return (
    <div class="meeting-detail" data-testid="meeting-detail">
      {d.row.interruption && <p class="warning">{d.row.interruption}</p>}
      <NotesSection d={d} onNote={onNote} go={go} />
      <ActionItems d={d} key={`items-${reading}`} />
      <About d={d} key={`about-${reading}`} />
      <Speakers d={d} reload={reload} onNote={onNote} />
      <Transcript d={d} reload={reload} onNote={onNote} />
    </div>
  );
}

// The page a notes blocker names, as its link says it.
export const FIX_PAGE: Partial<Record<AppPage, string>> = { meetings_settings: "Meeting settings", settings_models: "Models" };

// What keeps any model from writing the notes now, with the one page that fixes it.
export function NotesBlocked({ blocker, go }: { blocker: { sentence: string; page: AppPage }; go: (page: AppPage) => void }) {
  return (
    <p class="hint" data-testid="notes-blocked">
      {blocker.sentence}{" "}
      <a href={`#${blocker.page}`} data-testid="notes-fix" onClick={(e) => { e.preventDefault(); go(blocker.page); }}>
        Open {FIX_PAGE[blocker.page] ?? "Settings"}
      </a>
    </p>
  );
}

// What keeps the notes from being written now, asked only when `wanted` (its answer may read the key store).
export function useNotesBlocker(wanted: boolean, key: unknown = null): NotesModelView["blocker"] {
  const [blocker, setBlocker] = useState<NotesModelView["blocker"]>(null);
  useEffect(() => {
    setBlocker(null);
    if (!wanted) return;
    let gone = false;
    void client.invoke("meeting_notes_model_status").then((r) => !gone && r.ok && setBlocker(r.value?.blocker ?? null));
    return () => {
      gone = true;
    };
  }, [wanted, key]);
  return blocker;
}

const WAITS_FOR_MODEL: NotesState[] = ["model_missing", "memory_too_low", "failed", "not_run"];

function NotesSection({ d, onNote, go }: { d: MeetingDetail; onNote: (text: string) => void; go: (page: AppPage) => void }) {
  const act = useAction();
  const n = d.notes;
  const canRewrite = d.row.state === "complete" || d.row.state === "interrupted";
  // Asked only where notes are missing or failed: then the page says what keeps them from being written.
  const blocker = useNotesBlocker(WAITS_FOR_MODEL.includes(d.row.notes));
  const failed = d.row.notes === "failed";
  return (
    <Section title="Notes">
      {n ? (
        <div class="notes">
          {n.tldr && <p class="tldr">{n.tldr}</p>}
          {n.details && <p class="notes-details">{n.details}</p>}
          <p class="muted small">
            Written {formatWhen(n.writtenAtMs)}
            {d.summaryLine ? ` · ${d.summaryLine}` : ""}
          </p>
          {(n.outdated || d.context.changed) && <p class="hint">{d.context.changed ? "The notes were written before the description changed." : "These notes were written by an older version of Velto."}</p>}
        </div>
      ) : (
        !failed && <Empty>{NOTES_STATE[d.row.notes] || "No notes yet."}</Empty>
      )}
      {failed && (
        <p class="failure" role="alert" data-testid="notes-failed">
          {n ? "" : "No notes were written. "}The last attempt failed: {d.notesFailure ?? "the notes could not be written."}
        </p>
      )}
      {blocker && d.row.notes !== "written" && <NotesBlocked blocker={blocker} go={go} />}
      {canRewrite && !blocker && d.row.notes !== "writing" && d.row.notes !== "pending" && (
        <div class="row">
          <span class="row-hint grow">{d.itemsEdited ? "Your changes to the action items are kept." : "The action items are written again too."}</span>
          <button class="button" type="button" data-testid="notes-regenerate" disabled={act.busy} onClick={() => void act.run(() => client.invoke("regenerate_meeting_notes", { meetingId: d.row.id, keepItems: d.itemsEdited }), () => onNote(REWRITING))}>
            {failed ? "Try again" : n ? "Write the notes again" : "Write the notes"}
          </button>
        </div>
      )}
      <Failure sentence={act.failure} />
    </Section>
  );
}

const STATE_LABEL: Record<ActionItemState, string> = { candidate: "Suggested", confirmed: "To do", done: "Done", rejected: "Dismissed" };

function ActionItems({ d }: { d: MeetingDetail }) {
  const [items, setItems] = useState<ActionItemView[]>(d.actionItems);
  const [text, setText] = useState("");
  const act = useAction();
  const people = useMemo(() => [...new Set(d.speakers.map(speakerName))], [d.speakers]);
  const meetingId = d.row.id;
  const setState = (item: ActionItemView, state: ActionItemState) =>
    act.run(() => client.invoke("set_action_item_state", { meetingId, seq: seqOf(item.id), state }), () => setItems((l) => l.map((i) => (i.id === item.id ? { ...i, state } : i))));
  const assign = (item: ActionItemView, value: string) =>
    act.run(
      () => client.invoke("set_action_item_assignee", { meetingId, seq: seqOf(item.id), assignee: { kind: people.includes(value) ? "label" : "text", value } }),
      () => setItems((l) => l.map((i) => (i.id === item.id ? { ...i, assignee: value } : i))),
    );
  const shown = items.filter((i) => i.state !== "rejected");
  return (
    <Section title="Action items">
      {shown.length === 0 && <Empty>No action items.</Empty>}
      <ul class="list" data-testid="action-items">
        {shown.map((item) => (
          <li class={`list-row item item-${item.state}`} key={item.id}>
            <input
              type="checkbox"
              checked={item.state === "done"}
              aria-label={`Done: ${item.text}`}
              onChange={(e) => void setState(item, (e.target as HTMLInputElement).checked ? "done" : "confirmed")}
            />
            <div class="grow">
              <div class="item-text">
                {/* A model wrote it: its direction controls stay inside it. */}
                <bdi>{item.text}</bdi> {item.state === "candidate" && <span class="chip">{STATE_LABEL.candidate}</span>}
                {item.flagged && <span class="chip chip-clipboard_fallback">{item.flagged}</span>}
              </div>
              <div class="muted small">
                {[item.saidBy ? `${item.saidBy}${item.saidByAtMs != null ? ` at ${formatOffset(item.saidByAtMs)}` : ""}` : "Added by you", item.due ? `due ${item.due}` : null].filter(Boolean).join(" · ")}
              </div>
            </div>
            <Assignee item={item} people={people} onPick={(v) => void assign(item, v)} />
            {item.state === "candidate" && (
              <>
                <button class="button" type="button" onClick={() => void setState(item, "confirmed")}>
                  Keep
                </button>
                <button class="icon-button" type="button" aria-label={`Dismiss ${item.text}`} onClick={() => void setState(item, "rejected")}>
                  <Icon name="close" size={16} />
                </button>
              </>
            )}
          </li>
        ))}
      </ul>
      <form
        class="pair-form"
        data-testid="add-item"
        onSubmit={(e) => {
          e.preventDefault();
          if (!text.trim()) return;
          void act.run(() => client.invoke("add_action_item", { meetingId, text }), (v) => {
            if (v && typeof v === "object") setItems((l) => [...l, v]);
            setText("");
          });
        }}
      >
        <input aria-label="New action item" placeholder="Add an action item" value={text} onInput={(e) => setText((e.target as HTMLInputElement).value)} />
        <button class="button" type="submit" disabled={!text.trim() || act.busy}>
          Add
        </button>
      </form>
      <Failure sentence={act.failure} />
    </Section>
  );
}

// Who an item is for: one of the meeting's speakers, or a name typed in.
function Assignee({ item, people, onPick }: { item: ActionItemView; people: string[]; onPick: (v: string) => void }) {
  const [typing, setTyping] = useState(false);
  const [name, setName] = useState("");
  if (typing)
    return (
      <form
        class="inline-form"
        onSubmit={(e) => {
          e.preventDefault();
          setTyping(false);
          onPick(name);
        }}
      >
        <input aria-label={`Who does “${item.text}”`} value={name} placeholder="Name" onInput={(e) => setName((e.target as HTMLInputElement).value)} />
        <button class="button" type="submit">
          Assign
        </button>
      </form>
    );
  const options = item.assignee && !people.includes(item.assignee) ? [item.assignee, ...people] : people;
  return (
    <select
      aria-label={`Who does “${item.text}”`}
      value={item.assignee ?? ""}
      onChange={(e) => {
        const v = (e.target as HTMLSelectElement).value;
        if (v === "\u0000other") setTyping(true);
        else if (v) onPick(v);
      }}
    >
      <option value="">Nobody yet</option>
      {options.map((p) => (
        <option key={p} value={p}>
          {p}
        </option>
      ))}
      <option value={"\u0000other"}>Someone else…</option>
    </select>
  );
}

function About({ d }: { d: MeetingDetail }) {
  const meetingId = d.row.id;
  const [tags, setTags] = useState(d.row.tags);
  const [tag, setTag] = useState("");
  const act = useAction();
  const saveTags = (next: string[]) => act.run(() => client.invoke("set_meeting_tags", { meetingId, tags: next }), () => setTags(next));
  return (
    <Section title="About this meeting">
      <DescriptionField meetingId={meetingId} initial={d.context} act={act} hint="What the meeting was for; the notes use it." />
      <ProjectField meetingId={meetingId} initial={d.row.project} act={act} />
      <div class="row">
        <span class="row-label grow">Tags</span>
        <div class="tags" data-testid="meeting-tags">
          {tags.map((t) => (
            <span class="tag" key={t}>
              {t}
              <button class="tag-remove" type="button" aria-label={`Remove tag ${t}`} onClick={() => void saveTags(tags.filter((x) => x !== t))}>
                <Icon name="close" size={12} />
              </button>
            </span>
          ))}
          {tags.length < d.tagLimit && (
            <form
              onSubmit={(e) => {
                e.preventDefault();
                if (tag.trim()) void saveTags([...tags, tag.trim()]).then((r) => r.ok && setTag(""));
              }}
            >
              <input class="tag-input" aria-label="Add a tag" placeholder="Add a tag" value={tag} onInput={(e) => setTag((e.target as HTMLInputElement).value)} />
            </form>
          )}
        </div>
      </div>
      {d.inviteNames.length > 0 && (
        <div class="row">
          <span class="row-label grow">Invited</span>
          <span class="muted">{d.inviteNames.join(", ")}</span>
        </div>
      )}
      <Failure sentence={act.failure} />
    </Section>
  );
}

const BAND: Record<SpeakerView["band"], string> = { me: "You", identified: "Recognised", suggested: "Maybe", unknown: "" };

function Speakers({ d, reload, onNote }: { d: MeetingDetail; reload: () => void; onNote: (text: string) => void }) {
  const act = useAction();
  const [naming, setNaming] = useState<number | null>(null);
  const [name, setName] = useState("");
  const [remember, setRemember] = useState(true);
  const meetingId = d.row.id;
  const after = (v: unknown) => {
    if (typeof v === "string") onNote(v);
    setNaming(null);
    reload();
  };
  return (
    <Section title="Speakers">
      {d.speakers.length === 0 && <Empty>No speakers were told apart.</Empty>}
      <ul class="list" data-testid="speakers">
        {d.speakers.map((s) => (
          <li class="list-row wrap" key={s.localId}>
            <span class="avatar" aria-hidden="true">
              {speakerName(s).slice(0, 1).toUpperCase()}
            </span>
            <div class="grow">
              <div class="strong">
                {speakerName(s)} {BAND[s.band] && s.band !== "suggested" && <span class="chip">{BAND[s.band]}</span>}
              </div>
              <div class="muted small">
                {plural(s.turns, "turn")}
                {s.remembered && s.voiceprints > 0 ? ` · voice remembered (${plural(s.voiceprints, "sample")})` : ""}
              </div>
            </div>
            {s.band === "suggested" && s.linkName && (
              <span class="suggest">
                Is this {s.linkName}?
                <button class="button" type="button" onClick={() => void act.run(() => client.invoke("confirm_meeting_speaker", { meetingId, localId: s.localId }), after)}>
                  Yes
                </button>
                <button class="button" type="button" onClick={() => void act.run(() => client.invoke("reject_meeting_speaker_suggestion", { meetingId, localId: s.localId }), after)}>
                  No
                </button>
              </span>
            )}
            {s.band !== "me" && (
              <button class="button" type="button" onClick={() => { setNaming(s.localId); setName(s.displayName ?? s.linkName ?? ""); }}>
                Name
              </button>
            )}
            {d.speakers.length > 1 && (
              <select
                aria-label={`Merge ${speakerName(s)} into`}
                value=""
                onChange={(e) => {
                  const into = Number((e.target as HTMLSelectElement).value);
                  void act.run(() => client.invoke("merge_meeting_speakers", { meetingId, fromLocal: s.localId, intoLocal: into }), after);
                }}
              >
                <option value="">Merge into…</option>
                {d.speakers.filter((o) => o.localId !== s.localId).map((o) => (
                  <option key={o.localId} value={o.localId}>
                    {speakerName(o)}
                  </option>
                ))}
              </select>
            )}
            {naming === s.localId && (
              <form
                class="confirm"
                onSubmit={(e) => {
                  e.preventDefault();
                  void act.run(() => client.invoke("name_meeting_speaker", { meetingId, localId: s.localId, name, remember }), after);
                }}
              >
                <input aria-label={`Name for ${s.label}`} value={name} onInput={(e) => setName((e.target as HTMLInputElement).value)} />
                <label class="check">
                  <input type="checkbox" checked={remember} onChange={(e) => setRemember((e.target as HTMLInputElement).checked)} /> Recognise this voice next time
                </label>
                <button class="button primary" type="submit">
                  Save
                </button>
                <button class="button" type="button" onClick={() => setNaming(null)}>
                  Cancel
                </button>
              </form>
            )}
          </li>
        ))}
      </ul>
      <Failure sentence={act.failure} />
    </Section>
  );
}

function Transcript({ d, reload, onNote }: { d: MeetingDetail; reload: () => void; onNote: (text: string) => void }) {
  const entries = useMemo(() => transcriptEntries(d.utterances, d.gaps), [d]);
  const byLabel = useMemo(() => new Map(d.speakers.map((s) => [s.label, s])), [d.speakers]);
  const nameOf = (l: UtteranceView) => {
    const s = byLabel.get(l.label);
    return s ? speakerName(s) : speakerName(l);
  };
  const [pieces, setPieces] = useState<GivePiece[]>([]);
  const [to, setTo] = useState("");
  const [newName, setNewName] = useState("");
  const act = useAction();
  const [root, setRoot] = useState<HTMLOListElement | null>(null);
  const give = () => {
    const target: MeetingRowsTarget = to === "\u0000new" ? { kind: "name", name: newName } : { kind: "speaker", localId: Number(to) };
    void act.run(() => client.invoke("give_meeting_words", { meetingId: d.row.id, pieces, to: target }), (changed) => {
      onNote(`${plural(Array.isArray(changed) ? changed.length : 0, "line")} changed.`);
      setPieces([]);
      window.getSelection()?.removeAllRanges();
      reload();
    });
  };
  return (
    <Section title="Transcript">
      {d.row.wordsGivable && (
        <div class={pieces.length ? "give-bar active" : "give-bar"} data-testid="give-bar">
          {pieces.length === 0 ? (
            <span class="muted small">Select words in the transcript to give them to another speaker.</span>
          ) : (
            <>
              <span class="small">Give the selected words to</span>
              <select aria-label="Give the selected words to" value={to} data-testid="give-to" onChange={(e) => setTo((e.target as HTMLSelectElement).value)}>
                <option value="">Choose a speaker…</option>
                {d.speakers.map((s) => (
                  <option key={s.localId} value={String(s.localId)}>
                    {speakerName(s)}
                  </option>
                ))}
                <option value={"\u0000new"}>Someone new…</option>
              </select>
              {to === "\u0000new" && <input aria-label="Their name" placeholder="Name" value={newName} onInput={(e) => setNewName((e.target as HTMLInputElement).value)} />}
              <button class="button primary" type="button" data-testid="give-words" disabled={!to || act.busy} onClick={give}>
                Give
              </button>
            </>
          )}
        </div>
      )}
      <Failure sentence={act.failure} />
      {d.missingLines > 0 && (
        <p class="warning" data-testid="missing-lines">
          {d.missingLines === 1 ? "One line of this transcript could not be read and is missing." : `${d.missingLines} lines of this transcript could not be read and are missing.`}
        </p>
      )}
      {entries.length === 0 ? (
        d.missingLines > 0 ? null : <Empty>Nothing was said in this meeting.</Empty>
      ) : (
        <ol class="transcript" ref={setRoot} onMouseUp={() => setPieces(selectedPieces(d.utterances, root))} onKeyUp={() => setPieces(selectedPieces(d.utterances, root))}>
          {entries.map((e) =>
            e.line ? (
              <li key={e.line.id} class="line">
                <span class="line-at">{formatOffset(e.line.atMs)}</span>
                <span class="speaker">{nameOf(e.line)}</span>
                <span class="line-text" data-line={e.line.id}>
                  {e.line.text}
                </span>
              </li>
            ) : (
              <li key={`gap-${e.at}-${e.gap!.track}`} class="gap">
                <span class="line-at">{formatOffset(e.gap!.atMs)}</span>
                <span>{gapText(e.gap!)}</span>
              </li>
            ),
          )}
        </ol>
      )}
    </Section>
  );
}
