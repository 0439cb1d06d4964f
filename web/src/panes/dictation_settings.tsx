// How dictation starts, how the text arrives and how it is cleaned up.
import type { CloudProvider, CleanupMode, HoldToTalkKey, PasteCombo, SettingsView } from "../bridge/records";
import { useSettingChange, useSettings } from "../app/settings";
import { useState } from "preact/hooks";
import { Failure, Loaded, PaneHeader, Row, Section, Select, Switch, TextSetting } from "../ui/kit";
import { PasteCheck, PromptPreviewBox } from "./checks";
import { CloudContextSize } from "./context_size";
import { DesktopKeys, holdKeyHint } from "./desktop_keys";
import { LocalCleanupInfo } from "./local_cleanup_info";

export const HOLD_KEYS: readonly (readonly [HoldToTalkKey | "", string])[] = [
  ["", "None"],
  ["right_alt", "Right Alt"],
  ["right_ctrl", "Right Ctrl"],
  ["numpad_enter", "Numpad Enter"],
  ["fn", "Fn"],
];
export const PASTE: readonly (readonly [PasteCombo, string])[] = [
  ["standard", "Ctrl+V"],
  ["terminal_ctrl_shift_v", "Ctrl+Shift+V (terminals)"],
];
const MODES: readonly (readonly [CleanupMode, string])[] = [
  ["off", "Off"],
  ["local", "On this computer"],
  ["cloud", "Cloud provider"],
  ["own_server", "My own server"],
];
const PROVIDERS: readonly (readonly [CloudProvider, string])[] = [
  ["openai", "OpenAI"],
  ["anthropic", "Anthropic"],
  ["openrouter", "OpenRouter"],
];

export function Warnings({ s }: { s: SettingsView }) {
  return (
    <>
      {[s.configWarning, s.pushToTalkWarning, s.historyStoreWarning].filter(Boolean).map((w) => (
        <p class="warning" role="status" key={w}>
          {w}
        </p>
      ))}
    </>
  );
}

function keySaved(s: SettingsView): boolean | null {
  const flags = s.apiKeys;
  return s.cleanupPrimaryProvider === "openai" ? flags.openAi : s.cleanupPrimaryProvider === "anthropic" ? flags.anthropic : flags.openRouter;
}

// The key goes to the system's key store through the core; the field never shows a saved key.
function ApiKey({ provider, saved }: { provider: CloudProvider; saved: boolean | null }) {
  const c = useSettingChange();
  return (
    <>
      <TextSetting
        label="API key"
        hint={saved === null ? "Velto could not ask the key store." : saved ? "A key is saved." : "No key saved."}
        value=""
        secret
        placeholder={saved ? "Replace the saved key" : "Paste your key"}
        testId="api-key"
        onSave={(key) => void c.run("set_api_key", { provider, key })}
      />
      {saved && (
        <Row label="Saved key">
          <button class="button" type="button" onClick={() => void c.run("clear_api_key", { provider })}>
            Remove
          </button>
        </Row>
      )}
      <Failure sentence={c.failure} />
    </>
  );
}

export function DictationSettings() {
  const { load } = useSettings();
  const keys = useSettingChange();
  const delivery = useSettingChange();
  const cleanup = useSettingChange();
  const [pasteCheck, setPasteCheck] = useState(false);
  return (
    <>
      <PaneHeader title="Dictation settings" />
      {pasteCheck && <PasteCheck onClose={() => setPasteCheck(false)} />}
      <Loaded load={load}>
        {(s) => (
          <>
            <Warnings s={s} />
            <Section title="Shortcuts">
              <TextSetting label="Start and stop dictation" value={s.dictateShortcut} placeholder="Ctrl+Shift+Space" testId="dictate-shortcut" onSave={(v) => void keys.run("set_dictate_shortcut", { shortcut: v })} />
              <Select
                label="Hold to talk"
                hint={holdKeyHint(s)}
                value={s.holdToTalkKey ?? ""}
                options={HOLD_KEYS}
                testId="hold-key"
                onChange={(v) => void keys.run("set_hold_to_talk_key", { key: v || null })}
              />
              <TextSetting label="Paste the last dictation again" value={s.repasteShortcut ?? ""} placeholder="None" onSave={(v) => void keys.run("set_repaste_shortcut", { shortcut: v.trim() ? v : null })} />
              <Switch label="Markdown dictation" hint="A second shortcut that writes Markdown." checked={s.markdownEnabled} onChange={(on) => void keys.run("set_markdown_enabled", { enabled: on })} />
              {s.markdownEnabled && <TextSetting label="Markdown shortcut" value={s.markdownShortcut} onSave={(v) => void keys.run("set_markdown_shortcut", { shortcut: v })} />}
              <DesktopKeys s={s} />
              <Failure sentence={keys.failure} />
            </Section>
            <Section title="Delivery">
              <Select label="Paste with" value={s.pasteCombo} options={PASTE} testId="paste-combo" onChange={(v) => void delivery.run("set_paste_combo", { combo: v })} />
              <Switch label="Stop when I stop talking" hint="Ends a dictation after a pause." checked={s.vadAutoStopEnabled} testId="vad-auto-stop" onChange={(on) => void delivery.run("set_vad_auto_stop_enabled", { enabled: on })} />
              <Row label="Text ends up on the clipboard?" hint="See why the last dictation wasn't typed, and what to try.">
                <button class="button" type="button" data-testid="open-paste-check" onClick={() => setPasteCheck(true)}>
                  Check pasting
                </button>
              </Row>
              <Failure sentence={delivery.failure} />
            </Section>
            <Section title="Cleanup">
              <Select label="Clean up the text" hint="Removes filler words and fixes punctuation." value={s.cleanupMode} options={MODES} testId="cleanup-mode" onChange={(v) => void cleanup.run("set_cleanup_mode", { mode: v })} />
              {s.cleanupMode === "local" && <LocalCleanupInfo version={s} />}
              {s.cleanupMode === "cloud" && (
                <>
                  <Select label="Provider" value={s.cleanupPrimaryProvider} options={PROVIDERS} onChange={(v) => void cleanup.run("set_cleanup_primary", { provider: v, model: s.cleanupPrimaryModel })} />
                  <TextSetting label="Model" value={s.cleanupPrimaryModel} onSave={(v) => void cleanup.run("set_cleanup_primary", { provider: s.cleanupPrimaryProvider, model: v })} />
                  <ApiKey provider={s.cleanupPrimaryProvider} saved={keySaved(s)} />
                  <CloudContextSize tokens={s.cleanupPrimaryContextTokens} />
                </>
              )}
              <TextSetting label="Extra instructions" value={s.cleanupCustomPrompt ?? ""} placeholder="None" onSave={(v) => void cleanup.run("set_cleanup_custom_prompt", { prompt: v })} />
              <Failure sentence={cleanup.failure} />
              <PromptPreviewBox />
            </Section>
          </>
        )}
      </Loaded>
    </>
  );
}
