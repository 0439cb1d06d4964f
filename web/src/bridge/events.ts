// The events the interface listens to and what each carries.
import type { AppPage, AssistantConnections, AttentionItem, CalendarFacts, DictationState, MeetingEndedEvent, MeetingLevelTick, MeetingPhaseEvent, MeetingStartRefusal, MeetingTranscriptEvent, SettingsView, SpeakerView } from "./records";

export interface EventPayloads {
  "settings-changed": SettingsView;
  "dictation-state": DictationState;
  "app-navigate": AppPage;
  "attention-changed": AttentionItem[] | unknown;
  "updater-status-changed": unknown;
  "update-download-progress": unknown;
  "calendar-facts-changed": CalendarFacts | null;
  "assistant-connections": AssistantConnections;
  "included-downloads-changed": unknown;
  "local-model-download-progress": unknown;
  "capture-level-tick": { peakDbfs: number | null; rmsDbfs: number | null; isSilent: boolean };
  "diagnostics-level-meter-tick": unknown;
  "diagnostics-level-meter-ended": unknown;
  "diagnostics-level-meter-preempted": unknown;
  "diagnostics-level-meter-error": unknown;
  "whats-new-open": unknown;
  "meeting-phase": MeetingPhaseEvent;
  "meeting-transcript": MeetingTranscriptEvent;
  "meeting-speakers": SpeakerView;
  "meeting-levels": MeetingLevelTick;
  "meeting-warning": unknown;
  "meeting-ended": MeetingEndedEvent;
  "meeting-start-refused": MeetingStartRefusal;
}
export type EventName = keyof EventPayloads;
