// The what's-new dialog: the notes of this version, marked seen when closed.
import { client } from "../bridge/client";
import { Icon } from "../ui/icons";
import { Dialog, Loaded, useCommand } from "../ui/kit";
import type { PaneId } from "./registry";

export function WhatsNew({ onClose, go }: { onClose: () => void; go: (id: PaneId) => void }) {
  const notes = useCommand("get_release_notes");
  const close = () => {
    if (notes.load.state === "ready" && notes.load.value.notes) void client.invoke("mark_release_notes_seen", { version: notes.load.value.notes.version });
    onClose();
  };
  const v = notes.load.state === "ready" ? notes.load.value : null;
  return (
    <Dialog title={v ? (v.notes ? `What's new in Velto ${v.label ?? v.notes.version}` : `Velto ${v.runningLabel}`) : "What's new"} onClose={close} testId="whats-new">
        <Loaded load={notes.load}>
          {(v) => (
            <>
              {v.notes && <p class="lead">{v.notes.headline}</p>}
              <ul class="features">
                {v.notes?.features.map((f) => (
                  <li key={f.title}>
                    <span class="feature-icon">
                      <Icon name={f.icon} />
                    </span>
                    <div>
                      <div class="strong">{f.title}</div>
                      <div class="muted">{f.body}</div>
                      {f.pane && (
                        <a href={`#${f.pane}`} onClick={(e) => { e.preventDefault(); go(f.pane!); close(); }}>
                          Show me
                        </a>
                      )}
                    </div>
                  </li>
                ))}
              </ul>
              {v.notes?.also && <p class="muted">{v.notes.also}</p>}
              {v.fixes.length > 0 && (
                <>
                  <h3>Fixed</h3>
                  <ul class="fixes">
                    {v.fixes.map((f) => (
                      <li key={f}>{f}</li>
                    ))}
                  </ul>
                </>
              )}
            </>
          )}
        </Loaded>
        <div class="dialog-actions">
          <button class="button primary" type="button" onClick={close}>
            Continue
          </button>
        </div>
    </Dialog>
  );
}
