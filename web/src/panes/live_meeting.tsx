// The meeting being recorded, described and filed while it runs: its description, project and
// calendar event. Opened mid-meeting, the recorder also learns the speakers heard so far.
import { useEffect, useRef } from "preact/hooks";
import type { SpeakerView } from "../bridge/records";
import { Failure, Section, useAction, useCommand } from "../ui/kit";
import { DescriptionField, ProjectField } from "./meeting_about";
import { LiveInvite } from "./live_invite";

export function LiveMeeting({ meetingId, onSpeakers }: { meetingId: string; onSpeakers: (speakers: SpeakerView[]) => void }) {
  const context = useCommand("get_meeting_context", { meetingId });
  const project = useCommand("get_meeting_project", { meetingId });
  const speakers = useCommand("meeting_speakers", { meetingId });
  const act = useAction();
  useEffect(() => {
    if (speakers.load.state === "ready") onSpeakers(speakers.load.value);
  }, [speakers.load]);
  // A meeting still starting has no row yet ("Try again in a moment"): asked again shortly.
  const starting = context.load.state === "failed" || project.load.state === "failed";
  const tries = useRef(0);
  useEffect(() => {
    // A failure that stays is not a start: after ten seconds the fields stay away.
    if (!starting || ++tries.current > 20) return;
    const t = setTimeout(() => {
      void context.reload();
      void project.reload();
    }, 500);
    return () => clearTimeout(t);
  }, [context.load, project.load]);
  if (context.load.state !== "ready" || project.load.state !== "ready") return null;
  return (
    <Section title="This meeting">
      <DescriptionField meetingId={meetingId} initial={context.load.value} act={act} hint="What the meeting is for; the notes use it." />
      <ProjectField meetingId={meetingId} initial={project.load.value} act={act} />
      <LiveInvite meetingId={meetingId} />
      <Failure sentence={act.failure} />
    </Section>
  );
}
