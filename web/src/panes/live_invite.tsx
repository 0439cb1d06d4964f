// The calendar event the meeting being recorded belongs to: shown, and picked or taken off
// among the events around now, while the meeting still records.
import { Fragment } from "preact";
import { useState } from "preact/hooks";
import { client } from "../bridge/client";
import type { InviteChoice } from "../bridge/records";
import { useSettings } from "../app/settings";
import { Failure, Row, useAction, useCommand, utcOffsetMinutes } from "../ui/kit";

// A calendar's text inside first-strong and pop isolates, where no element can hold it (an
// option): its direction controls end with it.
export const isolated = (text: string) => `\u2068${text}\u2069`;

// The event's title and who is invited, as the calendar gave them, each isolated from the page's
// separators.
export function InviteText({ title, names }: { title: string | null; names: string[] }) {
  const parts = [title, names.length ? names : null].filter((p) => p != null);
  return (
    <>
      {parts.map((p, i) => (
        <Fragment key={i}>
          {i > 0 && " · "}
          {typeof p === "string" ? (
            <bdi>{p}</bdi>
          ) : (
            p.map((n, k) => (
              <Fragment key={k}>
                {k > 0 && ", "}
                <bdi>{n}</bdi>
              </Fragment>
            ))
          )}
        </Fragment>
      ))}
    </>
  );
}

export function LiveInvite({ meetingId }: { meetingId: string }) {
  const { load: settings } = useSettings();
  // Asked again with each new meeting; a meeting still starting has no row to read yet.
  const current = useCommand("meeting_invite", { meetingId });
  const around = useCommand("list_calendar_around_now", { utcOffsetMinutes: utcOffsetMinutes() });
  const act = useAction();
  const [linked, setLinked] = useState<InviteChoice | null>(null);
  const invite = linked ?? (current.load.state === "ready" ? current.load.value : null);
  const events = around.load.state === "ready" && around.load.value ? around.load.value.meetings : [];
  const connected = settings.state === "ready" && settings.value.calendarConnected.length > 0;
  if (!connected && !invite?.choiceId) return null;
  const link = (choiceId: string | null) =>
    void act.run(() => client.invoke("link_meeting_invite", { meetingId, choiceId }), (v) => setLinked(v));
  return (
    <div class="live-invite" data-testid="live-invite">
      <Row label="Calendar event" hint={invite?.choiceId ? <InviteText title={invite.title} names={invite.names} /> : "Not linked to an event."} labelFor="live-invite-pick">
        <select id="live-invite-pick" value={invite?.choiceId ?? ""} disabled={act.busy} onChange={(e) => link((e.target as HTMLSelectElement).value || null)}>
          <option value="">No event</option>
          {invite?.choiceId && !events.some((m) => m.choiceId === invite.choiceId) && <option value={invite.choiceId}>{invite.title ? isolated(invite.title) : "Meeting"}</option>}
          {events.map((m) => (
            <option value={m.choiceId} key={m.choiceId}>
              {m.start} {isolated(m.title)}
            </option>
          ))}
        </select>
      </Row>
      <Failure sentence={act.failure} />
    </div>
  );
}
