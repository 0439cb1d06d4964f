// The events the interface listens to and what each carries, as the core's catalogue
// (web/golden/catalogue.json) names their records; the catalogue test checks the two agree.
import type * as R from "./records";

export interface EventPayloads {
  "settings-changed": null;
  "attention-changed": R.AttentionItem[];
  "calendar-facts-changed": R.CalendarFacts;
  "dictation-state": R.DictationState;
  "capture-level-tick": R.CaptureLevelTick;
  "diagnostics-level-meter-tick": R.LevelMeterTick;
  "diagnostics-level-meter-error": string;
  "diagnostics-level-meter-preempted": string;
  "diagnostics-level-meter-ended": null;
  "meeting-phase": R.MeetingPhaseEvent;
  "meeting-transcript": R.MeetingTranscriptEvent;
  "meeting-speakers": R.SpeakerView;
  "meeting-ended": R.MeetingEndedEvent;
  "meeting-start-refused": R.MeetingStartRefusal;
  "meeting-levels": R.MeetingLevelTick;
  "included-downloads-changed": R.IncludedDownload[];
  "local-model-download-progress": R.DownloadProgress;
  "whats-new-open": null;
  "updater-status-changed": R.UpdaterStatus;
  "update-download-progress": R.UpdateDownloadProgress;
  "app-navigate": R.AppPage;
  "assistant-connections": R.AssistantConnections;
  "history-changed": null;
}
export type EventName = keyof EventPayloads;
