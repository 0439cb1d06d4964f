// A meeting's description and project, edited the same way for a saved meeting and for the one
// being recorded. Each field reports its failure through the caller's action.
import { useState } from "preact/hooks";
import { client } from "../bridge/client";
import type { MeetingContextView } from "../bridge/records";
import type { useAction } from "../ui/kit";

type Action = ReturnType<typeof useAction>;

export function DescriptionField({ meetingId, initial, act, hint }: { meetingId: string; initial: MeetingContextView; act: Action; hint: string }) {
  const [context, setContext] = useState(initial);
  const [draft, setDraft] = useState(initial.text);
  const words = draft.trim() ? draft.trim().split(/\s+/).length : 0;
  return (
    <div class="field">
      <label for="meeting-description" class="row-label">
        Description
      </label>
      <span class="row-hint">{hint}</span>
      <textarea id="meeting-description" rows={3} value={draft} data-testid="meeting-description" onInput={(e) => setDraft((e.target as HTMLTextAreaElement).value)} />
      <div class="field-foot">
        <span class={words > context.wordLimit || draft.trim().length > context.charLimit ? "hint small" : "muted small"}>
          {words} of {context.wordLimit} words
        </span>
        <button
          class="button"
          type="button"
          data-testid="meeting-description-save"
          disabled={draft === context.text || act.busy}
          onClick={() => void act.run(() => client.invoke("set_meeting_context", { meetingId, text: draft }), (v) => {
            setContext(v);
            setDraft(v.text);
          })}
        >
          Save description
        </button>
      </div>
    </div>
  );
}

export function ProjectField({ meetingId, initial, act }: { meetingId: string; initial: string | null; act: Action }) {
  const [saved, setSaved] = useState(initial ?? "");
  const [project, setProject] = useState(initial ?? "");
  return (
    <form
      class="row"
      onSubmit={(e) => {
        e.preventDefault();
        void act.run(() => client.invoke("set_meeting_project", { meetingId, project }), (v) => {
          setProject(v ?? "");
          setSaved(v ?? "");
        });
      }}
    >
      <label class="row-label grow" for="meeting-project">
        Project
      </label>
      <div class="inline-form">
        <input id="meeting-project" value={project} placeholder="No project" data-testid="meeting-project" onInput={(e) => setProject((e.target as HTMLInputElement).value)} />
        <button class="button" type="submit" disabled={project === saved}>
          File
        </button>
      </div>
    </form>
  );
}
