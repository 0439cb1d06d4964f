// Every pane of the main window: its id (the core's page names, plus diagnostics), its label,
// icon and view.
import type { FunctionComponent } from "preact";
import type { AppPage } from "../bridge/records";
import { Home } from "./home";
import { History } from "./history";
import { Words } from "./words";
import { DictationSettings } from "./dictation_settings";
import { Recorder, PastMeetings, Voices, MeetingSettings } from "./meetings";
import { General, Devices, Models, Integrations, Privacy, About } from "./settings_panes";
import { Diagnostics } from "./diagnostics";

export type PaneId = AppPage | "diagnostics";
export interface PaneProps {
  go: (id: PaneId) => void;
  openWhatsNew: () => void;
  openSetup: () => void;
}
export interface PaneInfo {
  label: string;
  icon: string;
  view: FunctionComponent<PaneProps>;
}

export const PANES: Record<PaneId, PaneInfo> = {
  home: { label: "Home", icon: "home", view: Home },
  dictation_history: { label: "History", icon: "history", view: History },
  dictation_words: { label: "Words", icon: "words", view: Words },
  dictation_settings: { label: "Dictation settings", icon: "sliders", view: DictationSettings },
  meetings_recorder: { label: "Recorder", icon: "record", view: Recorder },
  meetings_past: { label: "Past meetings", icon: "meetings", view: PastMeetings },
  meetings_voices: { label: "Voices", icon: "voices", view: Voices },
  meetings_settings: { label: "Meeting settings", icon: "sliders", view: MeetingSettings },
  settings_general: { label: "General", icon: "gear", view: General },
  settings_devices: { label: "Devices", icon: "devices", view: Devices },
  settings_models: { label: "Models", icon: "models", view: Models },
  settings_integrations: { label: "Integrations", icon: "plug", view: Integrations },
  settings_privacy: { label: "Privacy", icon: "shield", view: Privacy },
  settings_about: { label: "About", icon: "info", view: About },
  diagnostics: { label: "Diagnostics", icon: "pulse", view: Diagnostics },
};

export const NAV: { title: string | null; items: PaneId[] }[] = [
  { title: null, items: ["home"] },
  { title: "Dictation", items: ["dictation_history", "dictation_words", "dictation_settings"] },
  { title: "Meetings", items: ["meetings_recorder", "meetings_past", "meetings_voices", "meetings_settings"] },
  { title: "Settings", items: ["settings_general", "settings_devices", "settings_models", "settings_integrations", "settings_privacy", "settings_about"] },
  { title: null, items: ["diagnostics"] },
];
