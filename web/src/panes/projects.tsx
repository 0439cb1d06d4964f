// The projects meetings are filed under: each one's meetings as Markdown, copied at once or
// written as one file per meeting into a folder the user picks.
import { useState } from "preact/hooks";
import { client } from "../bridge/client";
import { Icon } from "../ui/icons";
import { Failure, Section, copyText, plural, useAction, useCommand } from "../ui/kit";

// `hidden`: a failure the page already shows, so it is not said twice.
export function Projects({ version, hidden }: { version: number; hidden?: string }) {
  const projects = useCommand("meeting_projects", undefined, [version]);
  const act = useAction();
  const [note, setNote] = useState<string | null>(null);
  if (projects.load.state === "failed") {
    if (projects.load.sentence === hidden) return null;
    return (
      <Section title="Projects">
        <Failure sentence={projects.load.sentence} />
      </Section>
    );
  }
  if (projects.load.state !== "ready" || projects.load.value.length === 0) return null;
  return (
    <Section title="Projects">
      <ul class="list" data-testid="projects">
        {projects.load.value.map((p) => (
          <li class="list-row" key={p.name}>
            <span class="grow">
              <span class="strong block">{p.name}</span>
              <span class="muted small block">
                {plural(p.meetings, "meeting")}
                {p.openItems ? ` · ${plural(p.openItems, "open item")}` : ""}
              </span>
            </span>
            <button
              class="button"
              type="button"
              aria-label={`Copy ${p.name} as Markdown`}
              disabled={act.busy}
              onClick={() =>
                void act.run(() => client.invoke("copy_project_markdown", { project: p.name, withTranscript: true }), async (text) => {
                  const failure = await copyText(text);
                  if (failure) act.fail(failure);
                  else setNote(`${p.name} is on the clipboard as Markdown.`);
                })
              }
            >
              <Icon name="clipboard" size={16} /> Copy
            </button>
            <button
              class="button"
              type="button"
              aria-label={`Export ${p.name} to a folder`}
              disabled={act.busy}
              onClick={() =>
                void act.run(() => client.invoke("export_project_folder", { project: p.name, withTranscript: true }), (r) => {
                  if (r) setNote(`${plural(r.files, "file")} saved to ${r.folder}`);
                })
              }
            >
              Export…
            </button>
          </li>
        ))}
      </ul>
      <Failure sentence={act.failure} />
      {note && (
        <p class="ok" role="status">
          {note}
        </p>
      )}
    </Section>
  );
}
