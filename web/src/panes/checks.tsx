// Small views several panes share: what would be sent to a language model, the paste check,
// and where each permission stands.
import { useState } from "preact/hooks";
import { client } from "../bridge/client";
import type { PasteFailureCause, PermissionFix, PermissionGuidance, PermissionKind } from "../bridge/records";
import { useSettingChange, useSettings } from "../app/settings";
import { Dialog, Disclosure, Empty, Failure, Loaded, Row, Select, copyText, formatWhen, useAction, useCommand, useEvent } from "../ui/kit";
import { OUTCOME_LABEL } from "./history";
import { PASTE } from "./dictation_settings";

// The prompt is read when the reader opens it, and again after a settings change.
export function PromptPreviewBox({ meeting }: { meeting?: boolean }) {
  const [open, setOpen] = useState(false);
  return (
    <Disclosure summary={meeting ? "Show the notes prompt" : "Show the cleanup prompt"} onOpen={() => setOpen(true)}>
      {open && (meeting ? <MeetingPrompt /> : <CleanupPrompt />)}
    </Disclosure>
  );
}

function CleanupPrompt() {
  const p = useCommand("get_prompt_preview");
  useEvent("settings-changed", () => void p.reload());
  return (
    <Loaded load={p.load}>
      {(v) => (
        <PromptText version={v.promptVersion} system={v.system} user={v.user} note={v.transcriptIsSample ? "Filled with a sample dictation; your next dictation takes its place." : "Filled with your last dictation."} />
      )}
    </Loaded>
  );
}

function MeetingPrompt() {
  const p = useCommand("get_meeting_prompt_preview");
  return <Loaded load={p.load}>{(v) => <PromptText version={v.promptVersion} system={v.system} user={v.user} note="Filled with a short sample meeting." />}</Loaded>;
}

function PromptText({ version, system, user, note }: { version: string; system: string; user: string; note: string }) {
  return (
    <div class="prompt" data-testid="prompt-preview">
      <p class="muted small">
        {note} Version {version}.
      </p>
      <h3>Instructions</h3>
      <pre class="prompt-text">{system}</pre>
      <h3>Message</h3>
      <pre class="prompt-text">{user}</pre>
    </div>
  );
}

const CAUSE: Record<PasteFailureCause, string> = {
  accessibility_off: "Velto wasn't allowed to type into other applications.",
  paste_keystroke_failed: "The paste keystroke didn't reach the application.",
  timed_out: "The application didn't take the text in time.",
};

// Why a dictation landed on the clipboard instead of being typed, and what to try.
export function PasteCheck({ onClose }: { onClose: () => void }) {
  const facts = useCommand("paste_check_facts", { opened: true });
  const { load } = useSettings();
  const c = useSettingChange();
  const act = useAction();
  const [copied, setCopied] = useState(false);
  return (
    <Dialog title="Paste check" onClose={onClose} testId="paste-check" wide>
      <Loaded load={facts.load}>
        {(f) => (
          <>
            <p class="lead">
              {f.lastCause ? CAUSE[f.lastCause] : "No dictation has fallen back to the clipboard lately."}
              {f.lastAtUnixMs != null && <span class="muted small block">Last time: {formatWhen(f.lastAtUnixMs)}. The text was left on the clipboard; paste it with Ctrl+V.</span>}
            </p>
            {f.recentOutcomes.length > 0 && (
              <p class="outcomes" aria-label="Recent dictations, newest first">
                {f.recentOutcomes.map((o, i) => (
                  <span key={i} class={`chip chip-${o}`}>
                    {OUTCOME_LABEL[o]}
                  </span>
                ))}
              </p>
            )}
            {load.state === "ready" && (
              <Select label="Paste with" hint="Terminals paste with Ctrl+Shift+V." value={load.value.pasteCombo} options={PASTE} testId="paste-check-combo" onChange={(v) => void c.run("set_paste_combo", { combo: v })} />
            )}
            <Failure sentence={c.failure} />
            <h3>For a problem report</h3>
            <pre class="prompt-text" data-testid="paste-details">{f.details}</pre>
            <div class="dialog-actions">
              <button class="button" type="button" onClick={() => void copyText(f.details).then((failure) => (failure ? act.fail(failure) : setCopied(true)))}>
                {copied ? "Copied" : "Copy details"}
              </button>
              {f.lastCause && (
                <button class="button" type="button" data-testid="paste-check-dismiss" onClick={() => void act.run(() => client.invoke("dismiss_paste_check"), onClose)}>
                  It works now
                </button>
              )}
              <button class="button primary" type="button" onClick={onClose}>
                Close
              </button>
            </div>
          </>
        )}
      </Loaded>
      <Failure sentence={act.failure} />
    </Dialog>
  );
}

const FIX: Record<PermissionFix, string> = { openSettings: "Open settings", request: "Allow", test: "Test", testAgain: "Test again" };

// Where each permission stands, with the fixes the core offers.
export function Permissions() {
  const g = useCommand("get_permission_guidance_snapshot");
  const act = useAction();
  const [busy, setBusy] = useState<PermissionKind | null>(null);
  const done = (v: unknown) => (v && typeof v === "object" && "items" in v ? g.set(v as PermissionGuidance) : void g.reload());
  const fix = async (kind: PermissionKind, f: PermissionFix) => {
    setBusy(kind);
    if (f === "openSettings") await act.run(() => client.invoke("open_system_pane", { pane: kind }));
    else if (f === "request") await act.run(() => client.invoke(kind === "notifications" ? "request_notification_permission" : "request_microphone"), done);
    else await act.run(() => client.invoke("test_meeting_audio"), done);
    setBusy(null);
  };
  return (
    <>
      <Loaded load={g.load}>
        {(v) => (
          <div class="rows" data-testid="permissions">
            {v.items.length === 0 && <Empty>Nothing stands in the way: Velto can use the microphone, show notices and hear meetings.</Empty>}
            {v.items.map(({ kind, copy }) => (
              <Row key={kind} label={copy.headline} hint={copy.detail}>
                {busy === kind && <span class="muted small">{kind === "meetingAudio" ? "Listening…" : "Waiting…"}</span>}
                {copy.fixes.map((f) => (
                  <button key={f} class="button" type="button" disabled={busy !== null} data-testid={`fix-${kind}-${f}`} onClick={() => void fix(kind, f)}>
                    {FIX[f]}
                  </button>
                ))}
              </Row>
            ))}
          </div>
        )}
      </Loaded>
      <Failure sentence={act.failure} />
    </>
  );
}
