// Settings: general, devices, models, integrations, privacy, about.
import { useEffect, useState } from "preact/hooks";
import { RestartQuit } from "./restart_quit";
import { client } from "../bridge/client";
import type { LocalModelView, OwnServerCheck, UpdateDownloadProgress, OwnServerProbeFailure, OwnServerVerifyResult, AssistantAction, AssistantConnectPlan, AssistantConnections, AssistantConnectionView, ClientConnectionState, DeviceListView, MeetingAssistantAccess } from "../bridge/records";
import { useSettingChange, useSettings } from "../app/settings";
import { Icon } from "../ui/icons";
import { LevelBar, useLevel } from "../ui/level";
import { Empty, Failure, Loaded, PaneHeader, Row, Section, Select, Switch, TextSetting, formatBytes, useAction, useCommand, useEvent } from "../ui/kit";
import { RETENTION } from "./meetings";
import { CalendarAccounts } from "./calendar";
import { Permissions } from "./checks";
import type { PaneProps } from "./registry";
import { IncludedDownloads, modelFacts } from "./included_downloads";
import { AddFromFolder } from "./model_folder";
import { CONTEXT_SIZE_WRONG, contextTokensOf } from "./context_size";

export function General() {
  const { load } = useSettings();
  const c = useSettingChange();
  return (
    <>
      <PaneHeader title="General" />
      <Loaded load={load}>
        {(s) => (
          <Section title="You and this computer">
            <TextSetting label="Your first name" hint="Velto spells it right and labels you in meetings." value={s.userName ?? ""} testId="user-name" onSave={(v) => void c.run("set_user_name", { name: v })} />
            <Switch label="Start Velto when I log in" checked={s.launchAtLogin} testId="launch-at-login" onChange={(on) => void c.run("set_launch_at_login", { enabled: on })} />
            <Switch label="Show in the dock while the window is open" checked={s.showInDockWhileOpen} onChange={(on) => void c.run("set_show_in_dock_while_open", { value: on })} />
            <Switch label="Show my figures on Home" checked={s.homeStatsVisible} testId="home-stats" onChange={(on) => void c.run("set_home_stats_visible", { value: on })} />
            <Failure sentence={c.failure} />
          </Section>
        )}
      </Loaded>
      <RestartQuit />
    </>
  );
}

// Moves one device a place up or down in the preference order.
export function moved(keys: string[], key: string, by: -1 | 1): string[] {
  const i = keys.indexOf(key);
  const j = i + by;
  if (i < 0 || j < 0 || j >= keys.length) return keys;
  const next = keys.slice();
  [next[i], next[j]] = [next[j], next[i]];
  return next;
}

function DeviceList({ direction }: { direction: "input" | "output" }) {
  const list = useCommand(direction === "input" ? "list_input_devices" : "list_output_devices");
  const act = useAction();
  const done = (v: unknown) => (v && typeof v === "object" && "rows" in v ? list.set(v as DeviceListView) : void list.reload());
  return (
    <>
      <Loaded load={list.load}>
        {(view) =>
          view.rows.length === 0 ? (
            <Empty>No {direction === "input" ? "microphones" : "speakers"} found.</Empty>
          ) : (
            <ul class="list" data-testid={`${direction}-devices`}>
              {view.rows.map((d) => {
                const keys = view.rows.filter((r) => r.rank != null).map((r) => r.key);
                return (
                  <li class={d.belowLine ? "list-row below" : "list-row"} key={d.key}>
                    <Icon name={direction === "input" ? "mic" : "devices"} size={18} />
                    <div class="grow">
                      <div class="strong">
                        {d.name} {d.inUse && <span class="chip chip-pasted">In use</span>} {d.isNew && <span class="chip">New</span>}
                      </div>
                      <div class="muted small">
                        {d.connected ? "Connected" : "Not connected"}
                        {view.systemDefaultNow === d.key ? " · system default" : ""}
                        {view.keptByMeeting === d.key ? " · kept by the meeting" : ""}
                      </div>
                    </div>
                    {!d.inUse && d.connected && (
                      <button class="button" type="button" onClick={() => void act.run(() => client.invoke(direction === "input" ? "use_input_device_now" : "use_output_device_now", { key: d.key }), done)}>
                        Use now
                      </button>
                    )}
                    {d.rank != null && (
                      <>
                        <button class="icon-button" type="button" aria-label={`Prefer ${d.name} more`} disabled={keys[0] === d.key} onClick={() => void act.run(() => client.invoke(direction === "input" ? "set_input_device_order" : "set_output_device_order", { keys: moved(keys, d.key, -1) }), done)}>
                          ↑
                        </button>
                        <button class="icon-button" type="button" aria-label={`Prefer ${d.name} less`} disabled={keys[keys.length - 1] === d.key} onClick={() => void act.run(() => client.invoke(direction === "input" ? "set_input_device_order" : "set_output_device_order", { keys: moved(keys, d.key, 1) }), done)}>
                          ↓
                        </button>
                      </>
                    )}
                    {!d.connected && (
                      <button class="button" type="button" onClick={() => void act.run(() => client.invoke(direction === "input" ? "forget_input_device" : "forget_output_device", { key: d.key }), done)}>
                        Forget
                      </button>
                    )}
                  </li>
                );
              })}
            </ul>
          )
        }
      </Loaded>
      <Failure sentence={act.failure} />
    </>
  );
}

export function LevelCheck() {
  const act = useAction();
  const [on, setOn] = useState(false);
  const [level, setLevel] = useLevel();
  const [ended, setEnded] = useState<string | null>(null);
  useEvent("diagnostics-level-meter-tick", (p) => setLevel(p));
  useEvent("diagnostics-level-meter-ended", () => setOn(false));
  useEvent("diagnostics-level-meter-preempted", () => {
    setOn(false);
    setEnded("The microphone check stopped because a dictation or meeting needed the microphone.");
  });
  // The capture's own sentence; it may arrive before the start's reply.
  useEvent("diagnostics-level-meter-error", (sentence) => {
    setOn(false);
    setEnded(sentence);
  });
  return (
    <Row label="Microphone check" hint={on ? (level?.heard ? "Velto hears you." : "Say something…") : "Shows how loud Velto hears you."}>
      {on && <LevelBar dbfs={level?.peakDbfs ?? null} label="Microphone level" />}
      <button
        class="button"
        type="button"
        data-testid="level-check"
        onClick={() => {
          setEnded(null);
          if (on) {
            setOn(false);
            void act.run(() => client.invoke("stop_level_monitor"));
          } else {
            setLevel(null);
            setOn(true);
            void act.run(() => client.invoke("start_level_monitor")).then((r) => r.ok || setOn(false));
          }
        }}
      >
        {on ? "Stop" : "Check"}
      </button>
      <Failure sentence={act.failure ?? ended} />
    </Row>
  );
}

export function Devices() {
  return (
    <>
      <PaneHeader title="Devices" subtitle="Velto uses the first connected device in your order." />
      <Section title="Microphones">
        <DeviceList direction="input" />
        <LevelCheck />
      </Section>
      <Section title="Speakers for meetings">
        <DeviceList direction="output" />
      </Section>
    </>
  );
}

// A local cleanup model's line under its name, as this computer stands.
export function localModelLine(m: LocalModelView, downloads: boolean): string {
  if (m.installed) return `${m.license} · Installed, ${formatBytes(m.installedBytes)}`;
  if (!m.runtimeInstalled) return `${m.license} · Needs a local model server, which this build does not have`;
  return downloads ? `${m.license} · ${formatBytes(m.downloadBytes)} to download` : `${m.license} · Not on this computer (${formatBytes(m.downloadBytes)})`;
}

export function Models() {
  const asr = useCommand("list_asr_models");
  const local = useCommand("list_local_cleanup_models");
  const included = useCommand("included_downloads_status");
  const facts = modelFacts(asr.load.state === "ready" ? asr.load.value : null, local.load.state === "ready" ? local.load.value : null);
  const added = () => {
    void asr.reload();
    void local.reload();
    void included.reload();
  };
  // Whether the runner fetches local models at all here (its cleanup row is not unavailable).
  const cleanupRow = included.load.state === "ready" ? included.load.value.find((r) => r.role === "cleanup") : undefined;
  const localDownloads = !!cleanupRow && cleanupRow.fetch.state !== "unavailable";
  const { load } = useSettings();
  const c = useSettingChange();
  const act = useAction();
  const [progress, setProgress] = useState<string | null>(null);
  useEvent("included-downloads-changed", included.set);
  useEvent("local-model-download-progress", (p) => {
    setProgress(p.totalBytes ? `${p.modelId}: ${formatBytes(p.downloadedBytes)} of ${formatBytes(p.totalBytes)}` : null);
    if (p.totalBytes && p.downloadedBytes === p.totalBytes) void local.reload();
  });
  return (
    <>
      <PaneHeader title="Models" subtitle="Speech is recognised on this computer." />
      <Section title="Speech recognition">
        <Loaded load={asr.load}>
          {(rows) => (
            <ul class="list" data-testid="asr-models" role="radiogroup" aria-label="Speech model">
              {rows.map((m) => (
                <li class="list-row wrap" role="none" key={m.id}>
                  <input type="radio" name="asr" id={`asr-${m.id}`} checked={m.wanted} onChange={() => void c.run("set_asr_model", { modelId: m.id }).then(() => asr.reload())} />
                  <label class="grow" for={`asr-${m.id}`}>
                    <span class="strong">{m.displayName}</span> {m.recommended && <span class="chip">Recommended</span>}
                    <span class="muted small block">
                      {m.language} · {m.installed ? (m.sizeBytes ? `Installed, ${formatBytes(m.sizeBytes)}` : "Installed") : "Not on this computer"}
                    </span>
                  </label>
                  <AddFromFolder modelId={m.id} label={`${m.displayName} speech model`} offer={!m.installed} onAdded={added} />
                </li>
              ))}
            </ul>
          )}
        </Loaded>
        <Loaded load={included.load}>
          {(v) => (
            <IncludedDownloads
              rows={v}
              facts={facts}
              addRoles={["meeting_notes"]}
              onStart={() => void act.run(() => client.invoke("start_included_downloads"), () => void included.reload())}
              onAdded={added}
            />
          )}
        </Loaded>
        <Loaded load={load}>
          {(s) => (
            <Select
              label="Unload the model when idle"
              value={String(s.asrIdleUnloadMinutes)}
              options={unloadOptions(s.asrIdleUnloadMinutes)}
              onChange={(v) => void c.run("set_asr_idle_unload_minutes", { minutes: Number(v) })}
            />
          )}
        </Loaded>
        <Failure sentence={c.failure ?? act.failure} />
      </Section>
      <Section title="Cleanup on this computer">
        <Loaded load={local.load}>
          {(rows) =>
            rows.length === 0 ? (
              <Empty>No local cleanup models for this computer.</Empty>
            ) : (
              <ul class="list" data-testid="local-models">
                {rows.map((m) => (
                  <li class="list-row wrap" key={m.modelId}>
                    <div class="grow">
                      <div class="strong">
                        {m.displayName} {m.recommended && <span class="chip">Recommended</span>}{" "}
                        {m.inUse && m.installed && m.runtimeInstalled && <span class="chip chip-pasted">In use</span>}
                      </div>
                      <div class="muted small">{localModelLine(m, localDownloads)}</div>
                    </div>
                    {m.installed ? (
                      <>
                        {!m.inUse && m.runtimeInstalled && (
                          <button class="button" type="button" onClick={() => void c.run("set_local_cleanup_size", { size: m.size }).then(() => local.reload())}>
                            Use
                          </button>
                        )}
                        <button class="button" type="button" onClick={() => void act.run(() => client.invoke("uninstall_local_model", { modelId: m.modelId }), () => void local.reload())}>
                          Remove
                        </button>
                      </>
                    ) : !m.runtimeInstalled ? null : localDownloads && m.included ? (
                      <span class="muted small">Velto gets this model by itself.</span>
                    ) : localDownloads ? (
                      <button class="button" type="button" onClick={() => void act.run(() => client.invoke("download_local_model", { modelId: m.modelId }), () => void local.reload())}>
                        Download
                      </button>
                    ) : null}
                    <AddFromFolder modelId={m.modelId} label={m.displayName} offer={!m.installed && m.runtimeInstalled && !localDownloads} onAdded={added} />
                  </li>
                ))}
              </ul>
            )
          }
        </Loaded>
        {progress && (
          <p class="muted small" role="status">
            {progress}
          </p>
        )}
      </Section>
    </>
  );
}

const unloadChoices: readonly (readonly [string, string])[] = [["0", "Never"], ["5", "After 5 minutes"], ["10", "After 10 minutes"], ["15", "After 15 minutes"], ["60", "After an hour"]];
// The choices, with the stored value among them even when it is none of the usual ones.
export function unloadOptions(current: number): readonly (readonly [string, string])[] {
  if (unloadChoices.some(([v]) => v === String(current))) return unloadChoices;
  return [...unloadChoices, [String(current), `After ${current} minutes`]];
}

// The core offers reading only: changing meetings is refused.
const ACCESS: readonly (readonly [MeetingAssistantAccess, string])[] = [
  ["off", "Off"],
  ["read_only", "Read meetings"],
];
const STATE_LABEL: Record<ClientConnectionState, string> = {
  notInstalled: "Not installed",
  notConnected: "Not connected",
  needsRestart: "Connected; restart the assistant to use it",
  connected: "Connected",
  stalePath: "Connected to an old copy of Velto",
  missing: "Its settings file is missing",
  unreadable: "Its settings file could not be read",
  opened: "Opened",
  unchecked: "Not checked yet",
};
const ACTION_LABEL: Record<AssistantAction, string> = { connect: "Connect", remove: "Remove", repair: "Repair", reconnect: "Reconnect", forget: "Forget" };

// What a planned change does, in words the confirmation shows above the exact text.
export function planSummary(p: AssistantConnectPlan, name: string): string {
  if (p.way === "command") return `Velto runs this command for ${name}:`;
  return p.replaces ? `Velto replaces its entry in ${p.target}:` : `Velto adds this entry to ${p.target}:`;
}

function ClientRow({ view, onChanged }: { view: AssistantConnectionView; onChanged: (v: AssistantConnectionView) => void }) {
  const act = useAction();
  const [plan, setPlan] = useState<AssistantConnectPlan | null>(null);
  const [manual, setManual] = useState(false);
  const run = (action: AssistantAction) => void act.run(() => client.invoke("assistant_connect", { client: view.client, action }), onChanged);
  const doAction = (action: AssistantAction, confirm: boolean) => {
    if (confirm) void act.run(() => client.invoke("assistant_connect_plan", { client: view.client, action }), setPlan);
    else run(action);
  };
  return (
    <li class="list-row wrap" data-testid={`client-${view.client}`}>
      <div class="grow">
        <div class="strong">{view.name}</div>
        <div class="muted small">{STATE_LABEL[view.state.state]}</div>
        {view.state.state === "unreadable" && <Failure sentence={`${view.state.error} (${view.state.file})`} />}
      </div>
      {view.actions.map((a) => (
        <button class="button" type="button" key={a.action} aria-label={`${ACTION_LABEL[a.action]} ${view.name}`} onClick={() => doAction(a.action, a.confirm)}>
          {ACTION_LABEL[a.action]}
        </button>
      ))}
      <button class="button" type="button" aria-expanded={manual} aria-label={`Set up ${view.name} by hand`} onClick={() => setManual(!manual)}>
        By hand
      </button>
      {manual && (
        <div class="snippet">
          <p class="muted small">{view.snippet.place}</p>
          <pre>{view.snippet.text}</pre>
        </div>
      )}
      {plan && (
        <div class="confirm" role="group" aria-label={`Confirm: ${ACTION_LABEL[plan.action]} ${view.name}`} onKeyDown={(e) => e.key === "Escape" && setPlan(null)}>
          <p>{planSummary(plan, view.name)}</p>
          <pre>{plan.text}</pre>
          {plan.warning && <p class="hint">{plan.warning}</p>}
          <button class="button primary" type="button" onClick={() => { const a = plan.action; setPlan(null); run(a); }}>
            {ACTION_LABEL[plan.action]}
          </button>
          <button class="button" type="button" onClick={() => setPlan(null)}>
            Cancel
          </button>
        </div>
      )}
      <Failure sentence={act.failure} />
    </li>
  );
}

// Who reads meetings now: the listener's state and the assistants connected to it.
export function listenerText(c: AssistantConnections): string {
  if (c.listener.state === "failed") return c.listener.error;
  if (c.listener.state === "off") return "Assistants can't reach Velto while access is off.";
  if (c.rows.length === 0) return "Waiting for an assistant to connect.";
  return c.rows.map((r) => r.name).join(", ") + (c.rows.length === 1 ? " is connected." : " are connected.");
}

// One step of the own server's check (its chat, say), in words.
export function verifyText(r: OwnServerVerifyResult): { ok: boolean; text: string } {
  if (r.state === "ok") return { ok: true, text: `The server answered in ${r.latencyMs} ms.` };
  if (r.state === "skipped") return { ok: true, text: "Not checked." };
  const why: Record<OwnServerProbeFailure, string> = {
    invalidUrl: "That address is not a valid URL.",
    unreachable: "The server could not be reached.",
    timeout: "The server did not answer in time.",
    unauthorized: "The server refused the key.",
    noModel: "Name a model.",
    modelNotFound: "The server does not have that model.",
    notOpenAiCompatible: "The server does not speak the OpenAI chat API.",
    structuredOutputUnsupported: "The server cannot give structured answers, which meeting notes need.",
    plainHttpKeyWithheld: "Velto did not send the key: this address is unencrypted and on another computer. Accept that and save first.",
    answerTooLarge: "The server's answer was too large for Velto to read.",
  };
  // A kind newer than this page still reads as a failure.
  return { ok: false, text: why[r.kind] ?? `The check failed (${r.kind}).` };
}

// An address that sends a key unencrypted to another computer: the user must accept that.
export function plainHttpToRemote(url: string): boolean {
  const m = /^http:\/\/(\[[^\]]*\]|[^/:?#]*)/i.exec(url.trim());
  if (!m) return false;
  const host = m[1].toLowerCase();
  return !(host === "localhost" || host === "[::1]" || /^127\.\d+\.\d+\.\d+$/.test(host));
}

function OwnServer() {
  const { load } = useSettings();
  const c = useSettingChange();
  const act = useAction();
  const [draft, setDraft] = useState<{ baseUrl: string; model: string; key: string; context: string; plainHttp: boolean } | null>(null);
  const [checked, setChecked] = useState<{ ok: boolean; text: string } | null>(null);
  if (load.state !== "ready") return <Loaded load={load}>{() => null}</Loaded>;
  const s = load.value;
  const d = draft ?? { baseUrl: s.ownServer?.baseUrl ?? "", model: s.ownServer?.model ?? "", key: "", context: s.ownServer?.contextTokens ? String(s.ownServer.contextTokens) : "", plainHttp: false };
  const credential = () => (d.key ? ({ kind: "replace", secret: d.key } as const) : s.ownServerKeySet ? ({ kind: "useSaved" } as const) : ({ kind: "none" } as const));
  const toDraft = () => ({ baseUrl: d.baseUrl, model: d.model, credential: credential(), checkStructured: false });
  const remote = plainHttpToRemote(d.baseUrl);
  // Read as the hosted model's context size is: empty is none, anything but a whole number is refused.
  const toSave = (tokens: number) => ({ baseUrl: d.baseUrl, model: d.model, contextTokens: tokens || null, credential: credential(), ...(remote ? { plainHttpKeyAccepted: d.plainHttp } : {}) });
  // The context size the server itself reports, when it reports one.
  const reported = (v: OwnServerCheck) => v.runtimeContextTokens ?? v.advertisedMaxContextTokens;
  const save = async () => {
    let tokens = contextTokensOf(d.context);
    if (tokens === null) return act.fail(CONTEXT_SIZE_WRONG);
    act.clear();
    // Left empty: the size is taken from the server, as the field says.
    if (tokens === 0) {
      const asked = await client.invoke("verify_own_server", { draft: toDraft() });
      if (asked.ok) tokens = reported(asked.value) ?? 0;
    }
    void c.run("save_own_server", { draft: toSave(tokens), activate: true }).then((ok) => ok && setDraft(null));
  };
  const checked_ = (v: OwnServerCheck) => {
    setChecked(verifyText(v.chat));
    const size = reported(v);
    if (size && !d.context.trim()) setDraft({ ...d, context: String(size) });
  };
  const field = (key: "baseUrl" | "model" | "key" | "context", label: string, placeholder: string, kind: "text" | "password" | "number" = "text") => (
    <Row label={label} labelFor={`own-${key}`}>
      <input
        id={`own-${key}`}
        type={kind}
        min={kind === "number" ? 1 : undefined}
        autoComplete="off"
        spellcheck={false}
        placeholder={placeholder}
        value={d[key]}
        data-testid={`own-${key}`}
        onInput={(e) => setDraft({ ...d, [key]: (e.target as HTMLInputElement).value })}
      />
    </Row>
  );
  return (
    <Section title="Your own server">
      <p class="muted small">An OpenAI-compatible server of yours for cleanup and meeting notes.</p>
      {field("baseUrl", "Address", "http://127.0.0.1:8080/v1")}
      {field("model", "Model", "Model name")}
      {field("key", "Key", s.ownServerKeySet ? "Keep the saved key" : "None", "password")}
      {field("context", "Context size (tokens)", "Asked of the server when empty", "number")}
      {remote && (
        <label class="check">
          <input type="checkbox" checked={d.plainHttp} data-testid="own-plain-http" onChange={(e) => setDraft({ ...d, plainHttp: (e.target as HTMLInputElement).checked })} />
          <span>Send the key unencrypted to this address</span>
        </label>
      )}
      <div class="row">
        <span class="grow">{checked && <span class={checked.ok ? "ok" : "hint"}>{checked.text}</span>}</span>
        <button class="button" type="button" data-testid="own-check" disabled={act.busy} onClick={() => void act.run(() => client.invoke("verify_own_server", { draft: toDraft() }), checked_)}>
          Check
        </button>
        <button class="button primary" type="button" data-testid="own-save" onClick={() => void save()}>
          Save and use
        </button>
        {s.ownServer && (
          <button class="button" type="button" onClick={() => void c.run("clear_own_server", {})}>
            Remove
          </button>
        )}
      </div>
      <Failure sentence={act.failure ?? c.failure} />
    </Section>
  );
}

export function Integrations() {
  const conns = useCommand("assistant_connections");
  const clients = useCommand("assistant_clients");
  const { load } = useSettings();
  const c = useSettingChange();
  useEvent("assistant-connections", (p) => conns.set(p));
  const changed = (v: AssistantConnectionView) =>
    clients.load.state === "ready" ? clients.set(clients.load.value.map((x) => (x.client === v.client ? v : x))) : void clients.reload();
  return (
    <>
      <PaneHeader title="Integrations" />
      <Section title="AI assistants">
        <Loaded load={load}>
          {(s) => (
            <>
              <Select label="Assistants may" value={s.meetingAssistantAccess} options={ACCESS} testId="assistant-access" onChange={(v) => void c.run("set_meeting_assistant_access", { access: v }).then(() => clients.reload())} />
              <Switch label="Include transcripts" checked={s.meetingAssistantTranscripts} disabled={s.meetingAssistantAccess === "off"} testId="assistant-transcripts" onChange={(on) => void c.run("set_meeting_assistant_transcripts", { enabled: on })} />
            </>
          )}
        </Loaded>
        <Failure sentence={c.failure} />
        {/* An endpoint that could not open says why and what to do, as a failure. */}
        <Loaded load={conns.load}>
          {(v) => (v.listener.state === "failed" ? <Failure sentence={v.listener.error} /> : <p class="muted small" role="note" data-testid="assistant-listener">{listenerText(v)}</p>)}
        </Loaded>
        <Loaded load={clients.load}>
          {(rows) => (
            <ul class="list" data-testid="assistant-clients">
              {rows.map((v) => (
                <ClientRow key={v.client} view={v} onChanged={changed} />
              ))}
            </ul>
          )}
        </Loaded>
      </Section>
      <OwnServer />
      <CalendarAccounts />
    </>
  );
}

export function Privacy() {
  const { load } = useSettings();
  const c = useSettingChange();
  const act = useAction();
  const [done, setDone] = useState<string | null>(null);
  const [confirm, setConfirm] = useState(false);
  return (
    <>
      <PaneHeader title="Privacy" subtitle="Your speech is recognised on this computer." />
      <Loaded load={load}>
        {(s) => (
          <Section title="What Velto keeps and sends">
            {s.telemetryAvailable ? (
              <Switch label="Send anonymous usage figures" hint="Timings and counts; never your words or audio." checked={s.telemetryEnabled} testId="telemetry" onChange={(on) => void c.run("set_telemetry_enabled", { enabled: on })} />
            ) : (
              <Row label="Usage figures" hint={<span data-testid="no-telemetry">This build has no telemetry service, so Velto sends no usage figures anywhere.</span>} />
            )}
            <Select label="Keep meeting audio" value={s.meetingAudioRetention} options={RETENTION} onChange={(v) => void c.run("set_meeting_audio_retention", { retention: v })} />
            <Row label="Dictations kept in history" hint="The most recent ones.">
              <span class="value">{s.dictationsKept}</span>
            </Row>
            <Failure sentence={c.failure} />
          </Section>
        )}
      </Loaded>
      <Section title="Permissions">
        <Permissions />
      </Section>
      <Section title="Your data">
        <Row label="Debug report" hint="A file with logs and settings, without your words, to send with a problem.">
          <button class="button" type="button" onClick={() => void act.run(() => client.invoke("export_debug_bundle"), (v) => setDone(typeof v === "string" ? v : "Saved."))}>
            Export
          </button>
        </Row>
        <Row label="Remove all data" hint="History, meetings, voices, settings and downloaded models.">
          <button class="button danger" type="button" data-testid="remove-all" onClick={() => setConfirm(true)}>
            Remove…
          </button>
        </Row>
        {confirm && (
          <div class="confirm" role="alertdialog" aria-label="Remove all data?" onKeyDown={(e) => e.key === "Escape" && setConfirm(false)}>
            <p>Remove everything Velto has stored on this computer? This cannot be undone.</p>
            <button class="button danger" type="button" onClick={() => { setConfirm(false); void act.run(() => client.invoke("remove_all_data"), () => setDone("Everything was removed.")); }}>
              Remove everything
            </button>
            <button class="button" type="button" onClick={() => setConfirm(false)} autoFocus>
              Cancel
            </button>
          </div>
        )}
        {done && <p class="ok">{done}</p>}
        <Failure sentence={act.failure} />
      </Section>
    </>
  );
}

// An install goes on when its pane is left: the pane opened again shows how far it has come
// and, once it is over, why it was refused.
const install = {
  running: false,
  last: null as UpdateDownloadProgress | null,
  failure: null as string | null,
  panes: new Set<() => void>(),
};
const redrawInstallPanes = () => {
  for (const redraw of install.panes) redraw();
};

export function About({ openWhatsNew }: PaneProps) {
  const info = useCommand("get_app_info");
  const status = useCommand("get_updater_check_status");
  const credits = useCommand("third_party_licences");
  const act = useAction();
  const [, redraw] = useState(0);
  useEvent("updater-status-changed", status.set);
  // Shown while an install downloads; its reply, done or refused, ends the download. Events and
  // replies come by different ways, so the last progress can land after the reply.
  useEvent("update-download-progress", (p) => {
    if (!install.running) return;
    install.last = p;
    redrawInstallPanes();
  });
  useEffect(() => {
    const mine = () => redraw((n) => n + 1);
    install.panes.add(mine);
    return () => void install.panes.delete(mine);
  }, []);
  const start = () => {
    install.running = true;
    install.failure = null;
    redrawInstallPanes();
    void client.invoke("install_update").then((r) => {
      install.running = false;
      install.last = null;
      install.failure = r.ok ? null : r.sentence;
      redrawInstallPanes();
    });
  };
  const fetched = install.last;
  return (
    <>
      <PaneHeader title="About Velto">
        <button class="button" type="button" onClick={openWhatsNew}>
          What's new
        </button>
      </PaneHeader>
      <Section title="This version">
        <Loaded load={info.load}>
          {(i) => (
            <Row label={`Velto ${i.version}`} hint={`Built ${i.buildTimestamp} from ${i.gitSha}`} />
          )}
        </Loaded>
        <Loaded load={status.load}>
          {(u) => !u.platformSupportsInstall ? (
            <Row label="Updates" hint="Velto was installed by your system's package manager, which updates it." />
          ) : !u.updateService ? (
            <Row label="Updates" hint={<span data-testid="no-update-service">This build has no update service, so Velto never looks for updates. Get a newer version where you got this one.</span>} />
          ) : (
            <Row
              label={u.availableVersion ? `Velto ${u.availableLabel ?? u.availableVersion} is available` : "Updates"}
              hint={(u.lastCheckError ? "The last check for updates failed; Velto tries again later." : null) ?? u.installWaits ?? (u.lastCheckUnixSecs ? `Last checked ${new Date(u.lastCheckUnixSecs * 1000).toLocaleString()}` : "Velto has not looked for updates since it started.")}
            >
              {u.availableVersion && u.platformSupportsInstall ? (
                <button class="button primary" type="button" disabled={!!u.installWaits} onClick={start}>
                  Install
                </button>
              ) : (
                <button class="button" type="button" data-testid="check-updates" onClick={() => void act.run(() => client.invoke("check_for_updates"), () => void status.reload())}>
                  Check now
                </button>
              )}
            </Row>
          )}
        </Loaded>
        {fetched && (
          <p class="muted small" role="status" data-testid="update-progress">
            {fetched.totalBytes ? `Downloading the update: ${formatBytes(fetched.downloadedBytes)} of ${formatBytes(fetched.totalBytes)}` : `Downloading the update: ${formatBytes(fetched.downloadedBytes)}`}
          </p>
        )}
        <Failure sentence={install.failure} />
        <Failure sentence={act.failure} />
      </Section>
      <Section title="Credits">
        <Loaded load={credits.load}>
          {(c) => {
            const rows: { name: string; job?: string; license: string; licenseShort?: string }[] = [...c.models, ...c.software, ...c.packages];
            return rows.length === 0 ? (
              <Empty>No credits listed.</Empty>
            ) : (
              <ul class="list credits">
                {rows.map((r) => (
                  <li class="list-row" key={r.name}>
                    <span class="grow">
                      <span class="strong">{r.name}</span> <span class="muted small">{r.job}</span>
                    </span>
                    <span class="chip">{r.licenseShort ?? r.license}</span>
                  </li>
                ))}
              </ul>
            );
          }}
        </Loaded>
      </Section>
    </>
  );
}
