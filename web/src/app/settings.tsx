// The settings as the core last reported them: read once, then replaced by every change's
// reply and by "settings-changed" (changes made elsewhere: the tray, another window).
import { createContext, type ComponentChildren } from "preact";
import { useCallback, useContext, useState } from "preact/hooks";
import { client } from "../bridge/client";
import type { CommandArgs, CommandName } from "../bridge/commands";
import type { SettingsView } from "../bridge/records";
import { useCommand, useEvent, type Load } from "../ui/kit";

export function isSettingsView(v: unknown): v is SettingsView {
  return !!v && typeof v === "object" && "dictateShortcut" in v && "cleanupMode" in v;
}

interface SettingsApi {
  load: Load<SettingsView>;
  // Runs a settings command; answers its failure sentence, or null when it went through.
  change: <K extends CommandName>(name: K, args: CommandArgs[K]) => Promise<string | null>;
  lastChange: string | null;
}

const Ctx = createContext<SettingsApi>({ load: { state: "loading" }, change: async () => null, lastChange: null });

export function SettingsProvider({ children }: { children: ComponentChildren }) {
  const { load, set, reload } = useCommand("get_settings");
  const [lastChange, setLastChange] = useState<string | null>(null);
  // The core announces a change without its content; the settings are read again.
  useEvent("settings-changed", () => {
    void reload();
    setLastChange(new Date().toLocaleTimeString());
  });
  const change = useCallback(async <K extends CommandName>(name: K, args: CommandArgs[K]) => {
    const r = await (client.invoke as (n: K, a: CommandArgs[K]) => ReturnType<typeof client.invoke>)(name, args);
    if (!r.ok) return r.sentence;
    if (isSettingsView(r.value)) set(r.value);
    return null;
  }, []);
  return <Ctx.Provider value={{ load, change, lastChange }}>{children}</Ctx.Provider>;
}

export function useSettings() {
  return useContext(Ctx);
}

// One control's change with its own failure line.
export function useSettingChange() {
  const { change } = useSettings();
  const [failure, setFailure] = useState<string | null>(null);
  const run = useCallback(async <K extends CommandName>(name: K, args: CommandArgs[K]) => {
    setFailure(null);
    const sentence = await change(name, args);
    setFailure(sentence);
    return sentence === null;
  }, [change]);
  return { failure, run };
}
