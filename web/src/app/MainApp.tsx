// The main window: a sidebar of panes, the pane, the setup flow until it is finished, and the
// what's-new dialog.
import { useEffect, useRef, useState } from "preact/hooks";
import { client } from "../bridge/client";
import { APP_PAGES, type AppPage } from "../bridge/records";
import { Icon } from "../ui/icons";
import { useEvent } from "../ui/kit";
import { SettingsProvider } from "./settings";
import { PANES, NAV, type PaneId } from "../panes/registry";
import { Setup } from "../panes/setup";
import { WhatsNew } from "../panes/whats_new";
import { LiveMeetingProvider } from "../panes/meetings";

export function paneFromHash(hash: string): PaneId | null {
  const id = hash.replace(/^#\/?/, "");
  return id in PANES ? (id as PaneId) : null;
}

export function MainApp() {
  const [pane, setPane] = useState<PaneId>(() => paneFromHash(location.hash) ?? "home");
  // The panes draw at once; the setup takes over when the core says it is not finished (the
  // core's answer may wait for its start-up, and the window should not stay blank meanwhile).
  const [setupOpen, setSetupOpen] = useState(false);
  const [whatsNew, setWhatsNew] = useState(false);
  const main = useRef<HTMLElement>(null);

  useEffect(() => {
    void client.invoke("setup_state").then((r) => setSetupOpen(r.ok ? r.value !== null : false));
    void client.invoke("take_whats_new_reopen").then((r) => r.ok && r.value === true && setWhatsNew(true));
  }, []);

  const go = (id: PaneId) => {
    setPane(id);
    if (location.hash !== `#${id}`) history.replaceState(null, "", `#${id}`);
  };
  useEvent("app-navigate", (p) => {
    if (typeof p === "string" && (APP_PAGES as readonly string[]).includes(p)) go(p as AppPage);
  });
  useEvent("whats-new-open", () => setWhatsNew(true));
  // Focus moves to the new pane's heading, so screen readers announce it.
  useEffect(() => {
    main.current?.querySelector<HTMLElement>("#pane-title")?.focus({ preventScroll: true });
  }, [pane]);

  const Pane = PANES[pane].view;
  return (
    <SettingsProvider>
      <LiveMeetingProvider>
      {setupOpen ? (
        <Setup onDone={() => setSetupOpen(false)} />
      ) : (
        <div class="shell" data-pane={pane}>
          <nav class="sidebar" aria-label="Sections">
            <div class="brand">
              <img src="/icon.svg" alt="" width={28} height={28} />
              <span>Velto</span>
            </div>
            {NAV.map((group) => (
              <div class="nav-group" key={group.title ?? "top"}>
                {group.title && <div class="nav-title">{group.title}</div>}
                <ul>
                  {group.items.map((id) => (
                    <li key={id}>
                      <a
                        href={`#${id}`}
                        class={id === pane ? "nav-item active" : "nav-item"}
                        aria-current={id === pane ? "page" : undefined}
                        data-testid={`nav-${id}`}
                        onClick={(e) => {
                          e.preventDefault();
                          go(id);
                        }}
                      >
                        <Icon name={PANES[id].icon} size={18} />
                        <span>{PANES[id].label}</span>
                      </a>
                    </li>
                  ))}
                </ul>
              </div>
            ))}
          </nav>
          <main class="pane" ref={main} aria-labelledby="pane-title">
            <Pane go={go} openWhatsNew={() => setWhatsNew(true)} openSetup={() => setSetupOpen(true)} />
          </main>
        </div>
      )}
      {whatsNew && <WhatsNew onClose={() => setWhatsNew(false)} go={go} />}
      </LiveMeetingProvider>
    </SettingsProvider>
  );
}
