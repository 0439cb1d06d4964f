// A stand-in for the window shell's bridge, for the dev server and the pane tests: it answers
// commands from sample data, records every call, and lets a test emit events and make a
// command fail with a sentence.
import type { SettingsView } from "../bridge/records";
import { sampleReplies, sampleSettings } from "./samples";

type Listener = (payload: unknown) => void;
export interface FakeControl {
  calls: { cmd: string; args: unknown }[];
  emit(event: string, payload: unknown): void;
  // How many of the page's listeners hear the event now.
  listening(event: string): number;
  failNext(cmd: string, sentence: unknown): void;
  reply(cmd: string, value: unknown): void;
  settings: SettingsView;
}

// Settings commands change the sample settings the way the core would, so the reply shows it.
const SETTERS: Record<string, (s: SettingsView, a: Record<string, any>) => void> = {
  set_launch_at_login: (s, a) => (s.launchAtLogin = a.enabled),
  set_telemetry_enabled: (s, a) => (s.telemetryEnabled = a.enabled),
  set_user_name: (s, a) => (s.userName = a.name),
  set_setup_name: (s, a) => (s.userName = a.name),
  set_home_stats_visible: (s, a) => (s.homeStatsVisible = a.value),
  set_show_in_dock_while_open: (s, a) => (s.showInDockWhileOpen = a.value),
  dismiss_home_intro: (s) => (s.homeIntroDismissed = true),
  set_dictate_shortcut: (s, a) => (s.dictateShortcut = a.shortcut),
  set_meeting_shortcut: (s, a) => (s.meetingShortcut = a.shortcut),
  set_repaste_shortcut: (s, a) => (s.repasteShortcut = a.shortcut || null),
  set_markdown_enabled: (s, a) => (s.markdownEnabled = a.enabled),
  set_markdown_shortcut: (s, a) => (s.markdownShortcut = a.shortcut),
  set_hold_to_talk_key: (s, a) => (s.holdToTalkKey = a.key),
  set_paste_combo: (s, a) => (s.pasteCombo = a.combo),
  set_vad_auto_stop_enabled: (s, a) => (s.vadAutoStopEnabled = a.enabled),
  set_cleanup_mode: (s, a) => (s.cleanupMode = a.mode),
  set_cleanup_primary: (s, a) => ((s.cleanupPrimaryProvider = a.provider), (s.cleanupPrimaryModel = a.model)),
  set_cleanup_custom_prompt: (s, a) => (s.cleanupCustomPrompt = a.prompt || null),
  set_meeting_audio_retention: (s, a) => (s.meetingAudioRetention = a.retention),
  set_meeting_remember_voices: (s, a) => (s.meetingRememberVoices = a.enabled),
  set_meeting_assistant_transcripts: (s, a) => (s.meetingAssistantTranscripts = a.enabled),
  set_calendar_prompts: (s, a) => (s.calendarPrompts = a.value),
  set_asr_idle_unload_minutes: (s, a) => (s.asrIdleUnloadMinutes = a.minutes),
  add_vocabulary_entry: (s, a) => s.vocabulary.push({ spoken: a.spoken, written: a.written }),
  remove_vocabulary_entry: (s, a) => (s.vocabulary = s.vocabulary.filter((v) => v.spoken !== a.spoken)),
  add_snippet: (s, a) => s.snippets.push({ trigger: a.trigger, expansion: a.expansion }),
  remove_snippet: (s, a) => (s.snippets = s.snippets.filter((v) => v.trigger !== a.trigger)),
  add_cleanup_vocabulary_term: (s, a) => s.cleanupVocabulary.push(a.term),
  remove_cleanup_vocabulary_term: (s, a) => (s.cleanupVocabulary = s.cleanupVocabulary.filter((t) => t !== a.term)),
};

// Replies made from the call's own arguments, as the core would answer them.
const MADE: Record<string, (a: Record<string, any>) => unknown> = {
  set_meeting_context: (a) => ({ text: String(a.text).trim(), changed: false, wordLimit: 150, charLimit: 1000 }),
  add_action_item: (a) => ({ id: `${a.meetingId}:99`, text: a.text, saidBy: null, saidByUtteranceId: null, saidByAtMs: null, assignee: null, due: null, flagged: null, state: "confirmed" }),
  set_meeting_project: (a) => a.project || null,
  give_meeting_words: (a) => [...new Set((a.pieces as { rowId: string }[]).map((p) => p.rowId))],
};

export function installFakeBridge(label: string, overrides: Record<string, unknown> = {}) {
  const listeners = new Map<string, Set<Listener>>();
  const failures = new Map<string, unknown>();
  const replies: Record<string, unknown> = { ...sampleReplies(), ...overrides };
  const control: FakeControl = {
    calls: [],
    settings: (replies.get_settings as SettingsView) ?? sampleSettings(),
    emit(event, payload) {
      for (const fn of listeners.get(event) ?? []) fn(payload);
    },
    listening(event) {
      return listeners.get(event)?.size ?? 0;
    },
    failNext(cmd, sentence) {
      failures.set(cmd, sentence);
    },
    reply(cmd, value) {
      replies[cmd] = value;
    },
  };
  const bridge = {
    label,
    async invoke(cmd: string, args: unknown = {}) {
      control.calls.push({ cmd, args });
      await Promise.resolve();
      if (failures.has(cmd)) {
        const f = failures.get(cmd);
        failures.delete(cmd);
        throw f;
      }
      const set = SETTERS[cmd];
      if (set) {
        set(control.settings, args as Record<string, unknown>);
        const copy = structuredClone(control.settings);
        control.emit("settings-changed", copy);
        return copy;
      }
      if (cmd === "get_settings") return structuredClone(control.settings);
      const made = MADE[cmd];
      if (made) return made(args as Record<string, any>);
      if (cmd === "get_diagnostics_history_entry") {
        const id = (args as { traceId: string }).traceId;
        const texts = (replies.__texts as Record<string, unknown>)?.[id];
        if (!texts) throw `no history entry found for trace_id "${id}"`;
        return texts;
      }
      // Replies go out as they are: the interface never changes what it was given.
      if (cmd in replies) return replies[cmd];
      return null;
    },
    async listen(event: string, fn: Listener) {
      if (!listeners.has(event)) listeners.set(event, new Set());
      listeners.get(event)!.add(fn);
      return async () => void listeners.get(event)!.delete(fn);
    },
  };
  (window as unknown as { velto: unknown }).velto = bridge;
  (window as unknown as { __fake: FakeControl }).__fake = control;
  return control;
}
