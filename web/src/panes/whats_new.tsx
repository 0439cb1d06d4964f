// The what's-new dialog: the notes of this version, marked seen when closed.
import { useEffect, useRef } from "preact/hooks";
import { client } from "../bridge/client";
import { Icon } from "../ui/icons";
import { Loaded, useCommand } from "../ui/kit";
import type { PaneId } from "./registry";

export function WhatsNew({ onClose, go }: { onClose: () => void; go: (id: PaneId) => void }) {
  const notes = useCommand("get_release_notes");
  const dialog = useRef<HTMLDivElement>(null);
  const close = () => {
    if (notes.load.state === "ready" && notes.load.value.notes) void client.invoke("mark_release_notes_seen", { version: notes.load.value.notes.version });
    onClose();
  };
  useEffect(() => {
    const before = document.activeElement as HTMLElement | null;
    dialog.current?.querySelector<HTMLElement>("button")?.focus();
    const key = (e: KeyboardEvent) => {
      if (e.key === "Escape") close();
      // Focus stays inside the dialog while it is open.
      if (e.key === "Tab" && dialog.current) {
        const f = [...dialog.current.querySelectorAll<HTMLElement>("button, a[href]")];
        if (!f.length) return;
        const i = f.indexOf(document.activeElement as HTMLElement);
        if (e.shiftKey && i <= 0) { e.preventDefault(); f[f.length - 1].focus(); }
        else if (!e.shiftKey && i === f.length - 1) { e.preventDefault(); f[0].focus(); }
      }
    };
    window.addEventListener("keydown", key);
    return () => {
      window.removeEventListener("keydown", key);
      before?.focus?.();
    };
  }, [notes.load.state]);
  return (
    <div class="backdrop" onClick={(e) => e.target === e.currentTarget && close()}>
      <div class="dialog" role="dialog" aria-modal="true" aria-labelledby="whats-new-title" ref={dialog} data-testid="whats-new">
        <Loaded load={notes.load}>
          {(v) => (
            <>
              <h2 id="whats-new-title">{v.notes ? `What's new in Velto ${v.label ?? v.notes.version}` : `Velto ${v.runningLabel}`}</h2>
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
      </div>
    </div>
  );
}
