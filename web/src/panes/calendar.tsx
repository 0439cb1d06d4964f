// Calendars: the meetings of today and of the next minutes, the prompt to record one, the
// recording waiting for its start, and the connected accounts.
import { useState } from "preact/hooks";
import { client } from "../bridge/client";
import type { CalendarFacts, CalendarFactsRow, CalendarListItem, CalendarPrompt, CalendarVerb } from "../bridge/records";
import { useSettings } from "../app/settings";
import { Empty, Failure, Loaded, Section, useAction, useCommand, useEvent, utcOffsetMinutes } from "../ui/kit";
import { InviteText } from "./live_invite";

export const PROVIDER_NAME: Record<CalendarFactsRow["provider"], string> = { google: "Google Calendar", microsoft: "Microsoft Outlook", apple: "Apple Calendar" };
const VERB: Record<CalendarVerb, string> = { connect: "Connect", cancel: "Cancel", reconnect: "Sign in again", disconnect: "Disconnect", open_system_settings: "Open settings" };

// The facts as they stand: read once, then replaced by every reply and "calendar-facts-changed".
function useCalendarFacts(onChange?: () => void) {
  const facts = useCommand("get_calendar_facts");
  useEvent("calendar-facts-changed", (p) => {
    facts.set(p);
    onChange?.();
  });
  return facts;
}

export function CalendarPanel() {
  const offset = { utcOffsetMinutes: utcOffsetMinutes() };
  const today = useCommand("list_calendar_today", offset);
  const soon = useCommand("list_calendar_around_now", offset);
  const shown = useCommand("get_calendar_prompt");
  const [chosen, setChosen] = useState<CalendarPrompt | null>(null);
  const facts = useCalendarFacts(() => {
    void today.reload();
    void soon.reload();
    void shown.reload();
  });
  const { load: settings } = useSettings();
  const act = useAction();
  if (settings.state === "ready" && settings.value.calendarConnected.length === 0) return null;

  const prompt = chosen ?? (shown.load.state === "ready" ? shown.load.value : null);
  const choose = (m: CalendarListItem) => act.run(() => client.invoke("choose_calendar_meeting", { choiceId: m.choiceId }), (p) => setChosen(p));
  const f: CalendarFacts | null = facts.load.state === "ready" ? facts.load.value : null;
  const soonList = soon.load.state === "ready" && soon.load.value ? soon.load.value.meetings : [];
  return (
    <>
      {prompt && <PromptCard prompt={prompt} onDone={() => { setChosen(null); void shown.reload(); }} />}
      {f?.scheduled.armed && (
        <div class="notice-card" data-testid="scheduled">
          <span class="grow">
            Velto will start recording at <strong>{f.scheduled.armed.clock}</strong>.
          </span>
          <button class="button" type="button" onClick={() => void act.run(() => client.invoke("cancel_scheduled_recording"), () => void facts.reload())}>
            Don't record
          </button>
        </div>
      )}
      {f?.scheduled.note && <p class="hint">{f.scheduled.note.sentence}</p>}
      <Failure sentence={act.failure} />
      {!prompt && soonList.length > 0 && (
        <Section title="Starting soon">
          <MeetingList items={soonList} onChoose={(m) => void choose(m)} testId="calendar-soon" />
        </Section>
      )}
      <Section title="Today">
        <Loaded load={today.load}>
          {(list) =>
            list === null ? (
              <Empty>Your calendar isn't available right now.</Empty>
            ) : (
              <>
                {list.meetings.length > 0 ? <MeetingList items={list.meetings} onChoose={(m) => void choose(m)} testId="calendar-today" /> : <Empty>{list.empty ?? "Nothing listed yet."}</Empty>}
                <p class="muted small calendar-status">{list.status}</p>
              </>
            )
          }
        </Loaded>
      </Section>
    </>
  );
}

function MeetingList({ items, onChoose, testId }: { items: CalendarListItem[]; onChoose: (m: CalendarListItem) => void; testId: string }) {
  return (
    <ul class="list" data-testid={testId}>
      {items.map((m) => (
        <li class="list-row" key={m.choiceId}>
          <span class="time">{m.start}</span>
          <div class="grow">
            <div class="strong">{m.title}</div>
            {m.meta && <div class="muted small">{m.meta}</div>}
          </div>
          <button class="button" type="button" aria-label={`Record ${m.title}`} onClick={() => onChoose(m)}>
            Record…
          </button>
        </li>
      ))}
    </ul>
  );
}

function PromptCard({ prompt, onDone }: { prompt: CalendarPrompt; onDone: () => void }) {
  const act = useAction();
  const answer = (answer: "start" | "not_now" | "mute_series") => act.run(() => client.invoke("answer_calendar_prompt", { promptId: prompt.promptId, answer }), onDone);
  const canSchedule = prompt.scheduleUntilMs != null && prompt.scheduleUntilMs > Date.now();
  return (
    <div class="prompt-card" role="group" aria-labelledby="calendar-prompt-title" data-testid="calendar-prompt">
      <div>
        <h3 id="calendar-prompt-title">
          Record “<bdi>{prompt.title}</bdi>”?
        </h3>
        <p class="muted small">
          <InviteText title={prompt.body || null} names={prompt.names} />
        </p>
      </div>
      <div class="prompt-actions">
        <button class="button primary" type="button" disabled={act.busy} onClick={() => void answer("start")}>
          Record now
        </button>
        {canSchedule && (
          <button class="button" type="button" disabled={act.busy} onClick={() => void act.run(() => client.invoke("schedule_recording", { choiceId: prompt.choiceId, utcOffsetMinutes: utcOffsetMinutes() }), onDone)}>
            Record when it starts
          </button>
        )}
        <button class="button" type="button" disabled={act.busy} onClick={() => void answer("not_now")}>
          Not now
        </button>
        {prompt.recurring && (
          <button class="button" type="button" disabled={act.busy} onClick={() => void answer("mute_series")}>
            Never for this series
          </button>
        )}
      </div>
      <Failure sentence={act.failure} />
    </div>
  );
}

export function CalendarAccounts() {
  const facts = useCalendarFacts();
  const act = useAction();
  const done = (v: unknown) => (v && typeof v === "object" && "rows" in v ? facts.set(v as CalendarFacts) : void facts.reload());
  const run = (row: CalendarFactsRow, verb: CalendarVerb) => {
    const provider = row.provider;
    switch (verb) {
      case "connect":
      case "reconnect":
        return act.run(() => client.invoke("connect_calendar", { provider }), done);
      case "cancel":
        return act.run(() => client.invoke("cancel_calendar_connect"), done);
      case "disconnect":
        return act.run(() => client.invoke("disconnect_calendar", { provider }), done);
      case "open_system_settings":
        return act.run(() => client.invoke("open_system_pane", { pane: "calendars" }));
    }
  };
  return (
    <Section title="Calendars">
      <Loaded load={facts.load}>
        {(f) => (
          <ul class="list" data-testid="calendar-accounts">
            {f.rows.map((row) => (
              <li class="list-row wrap" key={row.provider} data-testid={`calendar-row-${row.provider}`}>
                <div class="grow">
                  <div class="strong">{PROVIDER_NAME[row.provider]}</div>
                  <div class={row.state === "connected" || row.state === "not_connected" || row.state === "unavailable" ? "muted small" : "hint small"}>{row.hint || "Connected"}</div>
                  {row.note && row.state !== "connected" && <div class="muted small">{row.note}</div>}
                </div>
                {row.verbs.map((v) => (
                  <button key={v} class={v === "connect" ? "button primary" : "button"} type="button" disabled={act.busy} data-testid={`calendar-${v}-${row.provider}`} onClick={() => void run(row, v)}>
                    {VERB[v]}
                  </button>
                ))}
                {row.calendars.length > 0 && (
                  <fieldset class="calendars">
                    <legend class="visually-hidden">Calendars of {PROVIDER_NAME[row.provider]} to watch</legend>
                    {row.calendars.map((c) => (
                      <label class="check" key={c.id}>
                        <input
                          type="checkbox"
                          checked={c.selected}
                          onChange={(e) => void act.run(() => client.invoke("set_calendar_selected", { provider: row.provider, calendarId: c.id, on: (e.target as HTMLInputElement).checked }), done)}
                        />{" "}
                        {c.name}
                      </label>
                    ))}
                  </fieldset>
                )}
              </li>
            ))}
          </ul>
        )}
      </Loaded>
      <div class="row">
        <span class="row-hint grow">Velto reads your meetings to offer recording them; nothing is written to your calendar.</span>
        <button class="button" type="button" onClick={() => void act.run(() => client.invoke("refresh_calendar_now"), () => void facts.reload())}>
          Check now
        </button>
      </div>
      <Failure sentence={act.failure} />
    </Section>
  );
}
