// How this desktop gives Velto its keys: the keys KDE or the desktop portal gave Velto's
// shortcuts, or, where the desktop gives programs no shortcuts, the commands to bind in its own
// settings (sway's configuration lines, GNOME's custom shortcuts, which Velto adds on a click).
import type { DesktopKeysView, SettingsView } from "../bridge/records";
import { useSettingChange } from "../app/settings";
import { Failure } from "../ui/kit";

const WHERE: Record<DesktopKeysView["where"], string> = {
  sway: "Add these lines to your sway configuration (~/.config/sway/config), then reload sway.",
  gnome: "GNOME runs these as custom shortcuts (Settings › Keyboard › Custom Shortcuts).",
  other: "Bind these commands to keys in your desktop's keyboard shortcut settings.",
};

// Where the hold-to-talk key cannot be watched, the select's hint says what to do instead.
export function holdKeyHint(s: SettingsView): string {
  const keys = s.desktopKeys;
  if (keys.service === "kde" || keys.service === "portal") return "Not watched here: hold the dictate shortcut instead.";
  if (keys.service === "commands") {
    return keys.where === "sway" ? "Bound with the lines below." : keys.where === "gnome" ? "GNOME cannot hold a key to talk." : "Bound with the commands below.";
  }
  return s.holdToTalkKey && !s.holdToTalkBindingActive ? "Not active this session." : "Hold the key while you speak.";
}

function Triggers({ keys }: { keys: DesktopKeysView }) {
  if (keys.triggers.length === 0) return null;
  return (
    <div class="row desktop-keys" data-testid="desktop-triggers">
      <div class="row-text">
        <span class="row-label">{keys.service === "kde" ? "Keys in KDE's shortcuts" : "Keys the desktop gave"}</span>
        <ul class="trigger-list">
          {keys.triggers.map((t) => (
            <li key={t.id}>
              <span>{t.description}</span>
              <kbd>{t.trigger || "none yet: set one in the desktop's settings"}</kbd>
            </li>
          ))}
        </ul>
        {keys.limits && <span class="row-hint">{keys.limits}</span>}
      </div>
    </div>
  );
}

function Commands({ keys }: { keys: DesktopKeysView }) {
  const add = useSettingChange();
  if (keys.commands.length === 0) return null;
  return (
    <div class="row desktop-keys" data-testid="desktop-commands">
      <div class="row-text">
        <span class="row-label">Keys in your desktop's settings</span>
        <span class="row-hint">{WHERE[keys.where]}</span>
        {keys.commands.map((c) => (
          <div class="command" key={c.description}>
            <span>{c.description}</span>
            <pre class="command-lines">{c.lines.join("\n")}</pre>
          </div>
        ))}
        {keys.where === "gnome" &&
          (keys.gnomeShortcutsAdded ? (
            <span class="row-hint" data-testid="gnome-added">Added to GNOME's custom shortcuts.</span>
          ) : (
            <div>
              <button class="button primary" type="button" data-testid="add-gnome-shortcuts" onClick={() => void add.run("add_gnome_shortcuts", {})}>
                Add to GNOME's shortcuts
              </button>
            </div>
          ))}
        <Failure sentence={add.failure} />
      </div>
    </div>
  );
}

export function DesktopKeys({ s }: { s: SettingsView }) {
  if (s.desktopKeys.service === "x11") return null;
  return (
    <>
      <Triggers keys={s.desktopKeys} />
      <Commands keys={s.desktopKeys} />
    </>
  );
}
