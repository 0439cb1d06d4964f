// The first-run setup: a fixed series of screens; where it stands is the core's, so it resumes
// where the user left it.
import { useEffect, useState } from "preact/hooks";
import { client } from "../bridge/client";
import { SETUP_SCREENS, type PermissionGuidance, type SetupScreen } from "../bridge/records";
import { useSettingChange, useSettings } from "../app/settings";
import { Icon } from "../ui/icons";
import { Failure, Loaded, Select, TextSetting, useAction, useCommand, useEvent } from "../ui/kit";
import { HOLD_KEYS } from "./dictation_settings";
import { IncludedDownloads, dictationDownloads, dictationReady, useModelFacts } from "./included_downloads";

const TITLES: Record<SetupScreen, string> = {
  welcome: "Welcome to Velto",
  dictation_and_meetings: "Dictation and meetings",
  models: "Speech models",
  keys: "Your shortcuts",
  try_it: "Try it",
  how_to_use: "You're set",
};

function signal(screen: SetupScreen, event: string) {
  void client.invoke("record_setup_signal", { signal: { kind: "step", screen, event } });
}

// The last screen while the dictation model is not on this computer: not "You're set".
const NOT_READY_TITLE = "Almost set";

export function Setup({ onDone }: { onDone: () => void }) {
  const state = useCommand("setup_state");
  const downloads = useCommand("included_downloads_status");
  useEvent("included-downloads-changed", downloads.set);
  const ready = downloads.load.state === "ready" ? dictationReady(downloads.load.value) : null;
  const [screen, setScreen] = useState<SetupScreen | null>(null);
  const act = useAction();
  useEffect(() => {
    if (state.load.state === "ready" && screen === null) setScreen(state.load.value?.step ?? "welcome");
    if (state.load.state === "failed" && screen === null) setScreen("welcome");
  }, [state.load]);
  useEffect(() => {
    if (screen) signal(screen, "reached");
    // Reaching the practice box is the first dictation's invitation taken up: Home stops offering it.
    if (screen === "try_it") void client.invoke("note_practice_arrival");
  }, [screen]);
  if (!screen) return <div class="boot" aria-busy="true" />;
  const i = SETUP_SCREENS.indexOf(screen);
  const move = (to: SetupScreen, event: string) => {
    signal(screen, event);
    void act.run(() => client.invoke("set_setup_progress", { step: to }), () => setScreen(to));
  };
  const finish = () => {
    signal(screen, "next");
    void act.run(() => client.invoke("finish_setup"), onDone);
  };
  return (
    <div class="setup" data-screen={screen}>
      <div class="setup-card">
        <ol class="steps" aria-label="Setup steps">
          {SETUP_SCREENS.map((s, k) => (
            <li key={s} class={k < i ? "done" : k === i ? "current" : ""} aria-current={k === i ? "step" : undefined}>
              <span class="visually-hidden">{TITLES[s]}</span>
            </li>
          ))}
        </ol>
        <h1 id="pane-title" tabIndex={-1}>
          {screen === "how_to_use" && ready === false ? NOT_READY_TITLE : TITLES[screen]}
        </h1>
        <SetupBody screen={screen} downloads={downloads} ready={ready} />
        <Failure sentence={act.failure} />
        <div class="setup-actions">
          {i > 0 && (
            <button class="button" type="button" onClick={() => move(SETUP_SCREENS[i - 1], "back")}>
              Back
            </button>
          )}
          <span class="grow" />
          {(screen === "models" || screen === "try_it") && (
            <button class="button" type="button" onClick={() => move(SETUP_SCREENS[i + 1], "skipped")}>
              Skip
            </button>
          )}
          {i < SETUP_SCREENS.length - 1 ? (
            <button class="button primary" type="button" data-testid="setup-next" onClick={() => move(SETUP_SCREENS[i + 1], "next")}>
              Continue
            </button>
          ) : (
            <button class="button primary" type="button" data-testid="setup-finish" onClick={finish}>
              Start using Velto
            </button>
          )}
        </div>
      </div>
    </div>
  );
}

// What asking for the microphone found, from the core's guidance, which lists only what stands
// in the way: its headline and what to do, or that nothing needs allowing.
export function microphoneAnswer(g: PermissionGuidance): string {
  const mic = g.items.find((i) => i.kind === "microphone");
  return mic ? `${mic.copy.headline}. ${mic.copy.detail}` : "Nothing needs allowing on this computer: Velto can use the microphone.";
}

function SetupBody({ screen, downloads, ready }: { screen: SetupScreen; downloads: ReturnType<typeof useCommand<"included_downloads_status">>; ready: boolean | null }) {
  const { load } = useSettings();
  const c = useSettingChange();
  const act = useAction();
  const [microphone, setMicrophone] = useState<string | null>(null);
  const models = useModelFacts();
  // Unknown (null) until the core has said what this build downloads: nothing is claimed before.
  const downloading = downloads.load.state === "ready" ? dictationDownloads(downloads.load.value, models.facts.folderModels) : null;
  // The name the system knows the user by, offered on the first screen.
  const facts = useCommand("setup_facts");
  const firstName = facts.load.state === "ready" ? facts.load.value.firstName : null;
  const [tried, setTried] = useState<string | null>(null);
  const [text, setText] = useState("");
  useEvent("dictation-state", (p) => {
    if (screen !== "try_it") return;
    if (p.stage === "delivered") setTried("It worked.");
    if (p.stage === "on_clipboard") setTried("The text is on the clipboard: paste it with Ctrl+V.");
    if (p.stage === "no_speech") setTried("Velto heard nothing. Check your microphone and try again.");
    if (p.stage === "failed") setTried("That dictation failed. Try again.");
  });
  switch (screen) {
    case "welcome":
      return (
        <>
          <p class="lead">Velto types what you say, records meetings and keeps everything on this computer.</p>
          <Loaded load={load}>{(s) => <TextSetting label="What should Velto call you?" value={s.userName ?? ""} placeholder={firstName ?? undefined} testId="setup-name" onSave={(v) => void c.run("set_setup_name", { name: v })} />}</Loaded>
          <Failure sentence={c.failure} />
        </>
      );
    case "dictation_and_meetings":
      return (
        <>
          <ul class="features">
            <li>
              <span class="feature-icon"><Icon name="mic" /></span>
              <div><div class="strong">Dictation</div><div class="muted">Press your shortcut, speak, and the text appears where you type.</div></div>
            </li>
            <li>
              <span class="feature-icon"><Icon name="record" /></span>
              <div><div class="strong">Meetings</div><div class="muted">Record both sides of a call and get a transcript and notes.</div></div>
            </li>
          </ul>
          <button class="button" type="button" data-testid="allow-microphone" onClick={() => void act.run(() => client.invoke("request_microphone"), (g) => setMicrophone(microphoneAnswer(g)))}>
            Allow the microphone
          </button>
          {microphone && (
            <p class="muted" role="status" data-testid="microphone-answer">
              {microphone}
            </p>
          )}
          <Failure sentence={act.failure} />
        </>
      );
    case "models":
      return (
        <>
          {downloading != null && (
            <p data-testid="setup-models-intro">
              {downloading
                ? "Velto recognises speech on this computer. It downloads its speech models once."
                : "Velto recognises speech on this computer, with speech models this build can't download: add their files from a folder."}
            </p>
          )}
          <Loaded load={downloads.load}>
            {(v) => (
              <IncludedDownloads
                rows={v}
                facts={models.facts}
                onStart={() => void act.run(() => client.invoke("start_included_downloads"), () => void downloads.reload())}
                onAdded={() => {
                  models.reload();
                  void downloads.reload();
                }}
              />
            )}
          </Loaded>
          <Failure sentence={act.failure} />
        </>
      );
    case "keys":
      return (
        <Loaded load={load}>
          {(s) => (
            <>
              <TextSetting label="Start and stop dictation" value={s.dictateShortcut} onSave={(v) => void c.run("set_dictate_shortcut", { shortcut: v })} />
              <Select label="Hold to talk" value={s.holdToTalkKey ?? ""} options={HOLD_KEYS} onChange={(v) => void c.run("set_hold_to_talk_key", { key: v || null })} />
              <Failure sentence={c.failure} />
            </>
          )}
        </Loaded>
      );
    case "try_it":
      return (
        <>
          <Loaded load={load}>{(s) => <p>Click in the box, press <kbd>{s.dictateShortcut}</kbd>, say a sentence, and press it again.</p>}</Loaded>
          {ready === false && (
            <p class="lead" data-testid="setup-try-not-ready">
              Velto can't dictate until its speech model is on this computer. {downloading == null ? null : downloading ? "Settings › Models shows how its download stands." : "Add it in Settings › Models."}
            </p>
          )}
          <textarea class="try-box" aria-label="Practice box" value={text} onInput={(e) => setText((e.target as HTMLTextAreaElement).value)} />
          {tried && <p role="status">{tried}</p>}
        </>
      );
    case "how_to_use":
      return (
        <Loaded load={load}>
          {(s) => (
            <>
            {ready === false && (
              <p class="lead" data-testid="setup-not-ready">
                Dictation works once its speech model is on this computer. {downloading == null ? null : downloading ? "Settings › Models shows how its download stands." : "Add it in Settings › Models."}
              </p>
            )}
            <ul class="features">
              <li><span class="feature-icon"><Icon name="mic" /></span><div><div class="strong">Dictate</div><div class="muted"><kbd>{s.dictateShortcut}</kbd> starts and stops.</div></div></li>
              <li><span class="feature-icon"><Icon name="record" /></span><div><div class="strong">Record a meeting</div><div class="muted"><kbd>{s.meetingShortcut}</kbd> or the Recorder.</div></div></li>
              <li><span class="feature-icon"><Icon name="words" /></span><div><div class="strong">Teach it your words</div><div class="muted">Dictation → Words.</div></div></li>
            </ul>
            </>
          )}
        </Loaded>
      );
  }
}
