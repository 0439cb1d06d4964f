// The records the core sends and takes, as it writes them. web/golden/ holds a copy of each,
// written by the core's own test, so that the two sides cannot drift apart unnoticed.

export type HoldToTalkKey = "fn" | "right_alt" | "right_ctrl" | "numpad_enter";
export type CloudProvider = "openrouter" | "openai" | "anthropic";
export type CleanupMode = "off" | "local" | "cloud" | "own_server";
export type PasteCombo = "standard" | "terminal_ctrl_shift_v";
export type MeetingAudioRetention = "after_processing" | "thirty_days" | "ninety_days" | "until_deleted";
export type MeetingAssistantAccess = "off" | "read_only" | "read_write";
export type NotesRoute = "local" | "cloud" | "own_server" | "unavailable";
export type CalendarProvider = "google" | "microsoft" | "apple";
export type InputTransport = "built_in" | "usb" | "bluetooth" | "iphone" | "virtual" | "other";
export type LocalCleanupSize = "small" | "large";
// The main window's pages, in the core's order (its catalogue names them; a test compares).
export const APP_PAGES = [
  "home",
  "dictation_history",
  "dictation_words",
  "dictation_settings",
  "meetings_recorder",
  "meetings_past",
  "meetings_voices",
  "meetings_settings",
  "settings_general",
  "settings_devices",
  "settings_models",
  "settings_integrations",
  "settings_privacy",
  "settings_about",
] as const;
export type AppPage = (typeof APP_PAGES)[number];

export interface ApiKeyFlags {
  openRouter: boolean | null;
  openAi: boolean | null;
  anthropic: boolean | null;
}
export interface OwnServerView {
  baseUrl: string;
  model: string;
  contextTokens: number | null;
}
export interface VocabularyView {
  spoken: string;
  written: string;
}
export interface SnippetView {
  trigger: string;
  expansion: string;
}

export interface SettingsView {
  launchAtLogin: boolean;
  apiKeys: ApiKeyFlags;
  dictateShortcut: string;
  markdownEnabled: boolean;
  markdownShortcut: string;
  markdownBindingActive: boolean;
  holdToTalkKey: HoldToTalkKey | null;
  holdToTalkBindingActive: boolean;
  repasteShortcut: string | null;
  repasteBindingActive: boolean;
  vadAutoStopEnabled: boolean;
  configWarning: string | null;
  pushToTalkWarning: string | null;
  historyStoreWarning: string | null;
  cleanupCustomPrompt: string | null;
  cleanupVocabulary: string[];
  cleanupPrimaryProvider: CloudProvider;
  cleanupPrimaryModel: string;
  asrModel: string | null;
  pasteCombo: PasteCombo;
  telemetryEnabled: boolean;
  // The build has a telemetry service to send usage figures to.
  telemetryAvailable: boolean;
  asrIdleUnloadMinutes: number;
  cleanupMode: CleanupMode;
  vocabulary: VocabularyView[];
  snippets: SnippetView[];
  meetingShortcut: string;
  userName: string | null;
  meetingAudioRetention: MeetingAudioRetention;
  meetingRememberVoices: boolean;
  meetingAssistantAccess: MeetingAssistantAccess;
  meetingAssistantTranscripts: boolean;
  ownServer: OwnServerView | null;
  ownServerKeySet: boolean | null;
  meetingNotesUseCleanupProvider: boolean;
  cleanupPrimaryContextTokens: number | null;
  meetingNotesRoute: NotesRoute;
  dictationsKept: number;
  showInDockWhileOpen: boolean;
  homeStatsVisible: boolean;
  homeIntroDismissed: boolean;
  calendarPrompts: boolean;
  calendarConnected: CalendarProvider[];
  calendarMutedSeriesCount: number;
  desktopKeys: DesktopKeysView;
}

// How this desktop gives Velto its keys: the X server's, KDE's global shortcuts, the desktop
// portal's, or none (the commands are bound in the desktop's own settings, `where`).
export type DesktopKeysService = "x11" | "kde" | "portal" | "commands";
export type CommandsWhere = "sway" | "gnome" | "other";
export interface ShortcutTriggerView {
  id: string;
  description: string;
  trigger: string;
}
export interface DesktopCommandView {
  description: string;
  lines: string[];
}
export interface DesktopKeysView {
  service: DesktopKeysService;
  where: CommandsWhere;
  limits: string | null;
  triggers: ShortcutTriggerView[];
  commands: DesktopCommandView[];
  gnomeShortcutsAdded: boolean;
}

export interface DeviceRow {
  key: string;
  name: string;
  transport: InputTransport;
  connected: boolean;
  isNew: boolean;
  inUse: boolean;
  rank: number | null;
  belowLine: boolean;
}
export interface DeviceListView {
  rows: DeviceRow[];
  systemDefaultNow: string | null;
  keptByMeeting: string | null;
}

export interface AsrModelRow {
  id: string;
  engine: string;
  installed: boolean;
  isStreaming: boolean;
  displayName: string;
  language: string;
  hosting: string;
  sizeBytes: number | null;
  recommended: boolean;
  wanted: boolean;
}

export interface LocalModelView {
  size: LocalCleanupSize;
  recommended: boolean;
  modelId: string;
  displayName: string;
  license: string;
  downloadBytes: number;
  installed: boolean;
  installedBytes: number | null;
  memory: { gpuMb: number | null; cpuMb: number | null };
  backend: { id: string; isGpu: boolean; device: string | null; deviceTotalMib: number | null; memoryMb: number | null } | null;
  runtimeInstalled: boolean;
  included: boolean;
  inUse: boolean;
}

// A folder the user offers as a model: each file with its size and SHA-256, for the user to
// compare with the model hub's before the pins are kept.
export interface ModelFolderFile {
  name: string;
  bytes: number;
  sha256: string;
}
export interface ModelFolderCheck {
  modelId: string;
  name: string;
  folder: string;
  repository: string;
  files: ModelFolderFile[];
}

export type AssistantClient = "claude_desktop" | "claude_code" | "codex" | "cursor" | "vs_code";
export type AssistantAction = "connect" | "remove" | "repair" | "reconnect" | "forget";
export type ClientConnectionState =
  | "notInstalled"
  | "notConnected"
  | "needsRestart"
  | "connected"
  | "stalePath"
  | "missing"
  | "unreadable"
  | "opened"
  | "unchecked";
// One supported assistant client: its configuration's state here and what the page may do.
export interface AssistantConnectionView {
  client: AssistantClient;
  name: string;
  state: { state: Exclude<ClientConnectionState, "unreadable"> } | { state: "unreadable"; error: string; file: string };
  actions: { action: AssistantAction; confirm: boolean }[];
  snippet: { client: string; place: string; text: string };
}
// The assistant server's listener and the assistants connected to it.
export interface AssistantConnections {
  listener: { state: "off" | "listening" } | { state: "failed"; error: string };
  rows: { client: AssistantClient | null; name: string; lastReadUnixMs: number | null }[];
}
// What an action would change, shown before it runs.
export interface AssistantConnectPlan {
  client: AssistantClient;
  action: AssistantAction;
  way: "file" | "command";
  target: string;
  text: string;
  replaces: string | null;
  warning: string | null;
}

export type AttentionKind =
  | "microphone_blocked"
  | "no_microphone"
  | "try_first_dictation"
  | "accessibility_off"
  | "paste_check"
  | "hold_key_inactive"
  | "config_warning"
  | "included_model_fetching"
  | "included_model_failed"
  | "assistant_needs_repair"
  | "calendar_reconnect"
  | "meeting_notes_blocked"
  | "dictation_model_missing";
export type AttentionActionKind =
  | "navigate"
  | "retry_downloads"
  | "dismiss_config_warning"
  | "open_paste_check"
  | "open_setup_at_try";
export interface AttentionItem {
  kind: AttentionKind;
  sentence: string;
  short: string;
  action: string;
  actionKind: AttentionActionKind;
  page: AppPage;
  target: string | null;
  notice: boolean;
}

export type PermissionState = "granted" | "granted_no_device" | "denied" | "restricted" | "not_determined" | "unknown";
export interface PermissionReport {
  state: PermissionState;
  headline: string;
  detail: string;
  fixes: PermissionFix[];
}

export interface SavedVoiceView {
  personId: string;
  name: string;
  voiceprints: number;
  lastSeenUnixMs: number;
}

export type MeetingListState = "recording" | "processing" | "complete" | "interrupted";
export type NotesState =
  | "not_run"
  | "pending"
  | "writing"
  | "written"
  | "interrupted"
  | "failed"
  | "model_missing"
  | "memory_too_low";
export interface MeetingListItem {
  id: string;
  startedAtUnixMs: number;
  endedAtUnixMs: number | null;
  durationMs: number;
  state: MeetingListState;
  interruption: string | null;
  notes: NotesState;
  tracks: ("microphone" | "loopback")[];
  utteranceCount: number;
  speakerCount: number;
  title: string | null;
  notesTitle: string | null;
  openActionItems: number;
  project: string | null;
  tags: string[];
  wordsGivable: boolean;
}

export interface CreditView {
  name: string;
  job: string;
  license: string;
  licenseShort: string;
  text: string;
}

export type DictationState =
  | { stage: "idle" }
  | {
      stage: "recording";
      startedAtMs: number;
      trigger: "chord" | "hold";
      noSound?: { reason: "silence" | "no_signal"; deadlineMs: number; epoch: number; canClick: boolean };
    }
  | { stage: "transcribing" | "cleaning" | "meeting"; startedAtMs: number }
  | { stage: "delivered" | "on_clipboard" | "no_speech" }
  | { stage: "failed"; rawKept: boolean };

export type DictationOutcome = "pasted" | "clipboard_fallback" | "failed" | "cleanup_only" | "no_speech";
export interface DiagnosticsTraceRow {
  traceId: string;
  insertedAtUnixMs: number;
  outcome: DictationOutcome;
  failedStage: string | null;
  timingsMs: {
    hotkey: number | null;
    capture: number | null;
    vadTrim: number | null;
    asr: number | null;
    normalize: number | null;
    cleanup: number | null;
    inject: number | null;
    e2e: number | null;
  };
  costUsd: number | null;
  hasText: boolean;
  rmsDbfs: number | null;
  peakDbfs: number | null;
  lowLevelHint: string | null;
  inputDevice: string | null;
  failureError: string | null;
  partialLoss: boolean;
  deviceReboundByName: boolean;
  deviceFellBack: boolean;
  wordsDictated: number;
}
export interface DiagnosticsSnapshot {
  permissions: { mic: PermissionReport; accessibility: PermissionReport | null };
  sessionCostUsdSinceLaunch: number | null;
  historyTraces: DiagnosticsTraceRow[];
  orphanedStageThreads: number;
  notificationEmitFailures: number;
  machineGpu: string | null;
  machineCpu: string | null;
  micDeviceName: string | null;
  micDeviceFound: boolean;
  micDevicePinned: boolean;
  micDeviceReboundByName: boolean;
  micDeviceFellBack: boolean;
}
export interface HistoryTexts {
  rawText: string | null;
  cleanedText: string | null;
}

export type SetupScreen = "welcome" | "dictation_and_meetings" | "models" | "keys" | "try_it" | "how_to_use";
export const SETUP_SCREENS: readonly SetupScreen[] = ["welcome", "dictation_and_meetings", "models", "keys", "try_it", "how_to_use"];
export interface SetupProgress {
  step: SetupScreen;
  modelsSkipped: boolean | null;
  tryCounted: boolean;
}

export type FeatureIcon = "server" | "notes" | "check" | "mic" | "bolt" | "sparkle" | "shield" | "bell" | "home" | "calendar" | "record";
export interface ManifestNotes {
  version: string;
  headline: string;
  features: { icon: FeatureIcon; title: string; body: string; pane: AppPage | null }[];
  also: string | null;
}
export interface ReleaseNotesView {
  notes: ManifestNotes | null;
  label: string | null;
  runningLabel: string;
  fixes: string[];
  seen: boolean;
}
export interface UpdaterStatus {
  lastCheckUnixSecs: number | null;
  lastCheckError: string | null;
  availableVersion: string | null;
  availableLabel: string | null;
  availableNotes: ManifestNotes | null;
  availableFixes: string[];
  platformSupportsInstall: boolean;
  releasePageUrl: string;
  installWaits: string | null;
  // The build has an update service to ask.
  updateService: boolean;
}
export interface UpdateCheckOutcome {
  outcome: { status: "upToDate" } | { status: "available"; version: string; notes: string | null } | { status: "failed"; error: string };
  availableLabel: string | null;
  platformSupportsInstall: boolean;
  releasePageUrl: string;
}
export interface UpdateDownloadProgress {
  downloadedBytes: number;
  totalBytes: number | null;
}
export interface AppInfo {
  version: string;
  gitSha: string;
  buildTimestamp: string;
}
export interface PackageRow {
  name: string;
  version: string;
  license: string;
  ecosystem: "debian" | "npm";
}
export interface CreditsCatalog {
  models: CreditView[];
  software: CreditView[];
  packages: PackageRow[];
}
export type GlobeKeySetting = "doNothing" | "other" | "unknown" | "notApplicable";
export interface SetupFacts {
  firstName: string | null;
  globeKey: GlobeKeySetting;
  temporaryLocation: boolean;
}
export interface RemoveAllDataOutcome {
  freedBytes: number;
  notRemoved: string[];
}


// Meetings: the library's views and the live meeting's events.
export type TrackKind = "microphone" | "loopback";
export type GapKind = "capture_loss" | "silent" | "consumer_loss" | "paused";
export type GapRepair = "pending" | "repaired" | "partly_repaired" | "not_recovered";
export type SpeakerBand = "identified" | "suggested" | "unknown" | "me";
export type ActionItemState = "candidate" | "confirmed" | "done" | "rejected";
export type LevelState = "silent" | "quiet" | "good" | "loud";

export interface UtteranceView {
  id: string;
  track: TrackKind;
  atMs: number;
  durationMs: number;
  label: string;
  provisional: boolean;
  partial: boolean;
  displayName: string | null;
  linkName: string | null;
  revision: number;
  text: string;
}
export interface GapView {
  track: TrackKind;
  kind: GapKind;
  atMs: number;
  lengthMs: number;
  repair: GapRepair;
}
export interface MeetingContextView {
  text: string;
  changed: boolean;
  wordLimit: number;
  charLimit: number;
}
export interface SpeakerView {
  localId: number;
  label: string;
  band: SpeakerBand;
  displayName: string | null;
  linkName: string | null;
  linkPersonId: string | null;
  turns: number;
  remembered: boolean;
  voiceprints: number;
}
export interface ActionItemView {
  id: string;
  text: string;
  saidBy: string | null;
  saidByUtteranceId: string | null;
  saidByAtMs: number | null;
  assignee: string | null;
  due: string | null;
  flagged: string | null;
  state: ActionItemState;
}
export interface MeetingNotesView {
  title: string;
  tldr: string;
  details: string;
  outdated: boolean;
  writtenAtMs: number;
}
export interface MeetingDetail {
  row: MeetingListItem;
  utterances: UtteranceView[];
  speakerSpans: { speaker: string; startMs: number; endMs: number }[];
  gaps: GapView[];
  notes: MeetingNotesView | null;
  actionItems: ActionItemView[];
  summaryLine: string | null;
  speakers: SpeakerView[];
  inviteNames: string[];
  itemsEdited: boolean;
  tagLimit: number;
  context: MeetingContextView;
  // Why the last notes pass failed, said after "The last attempt failed: "; null unless it failed.
  notesFailure: string | null;
  // Lines of the transcript that could not be read, left out of `utterances`.
  missingLines: number;
}

// A meeting the library cannot show: a row it cannot read, or a recording no row names.
export interface UnreadableMeeting {
  id: string;
  startedAtUnixMs: number | null;
  kind: "unreadableRow" | "recordingWithoutRow";
}

export type MeetingViewPhase = "recording" | "paused" | "stopping" | "repairing" | "compressing" | "notes" | "finalizing" | "ended";
export interface MeetingPhaseEvent {
  meetingId: string;
  phase: MeetingViewPhase | null;
  live: boolean;
  banner: string | null;
  warning: { kind: "system_audio_silent"; short: string } | null;
  remainingMs: number | null;
  elapsedMs: number;
  notesPercent: number | null;
}
export type MeetingTranscriptEvent = { kind: "utterance"; row: UtteranceView } | { kind: "gap"; gap: GapView };
export interface MeetingEndedEvent {
  meetingId: string;
  banner: string;
  salvageTranscript: string | null;
  storeSettled: boolean;
  durationMs: number;
  utteranceCount: number;
  gapCount: number;
  stalePartialIds: string[];
}
export interface MeetingStartRefusal {
  sentence: string;
  exit: "models" | "dismiss";
}
export interface MeetingLevelTick {
  track: TrackKind;
  active: boolean;
  peakDbfs: number | null;
  rmsDbfs: number | null;
  isSilent: boolean;
  state: LevelState;
  heard: boolean;
  zoneLowDbfs: number;
}

// Calendars.
export type CalendarConnectState =
  | "not_connected"
  | "unavailable"
  | "signing_in"
  | "connected"
  | "offline"
  | "reconnect"
  | "needs_admin"
  | "missing_access"
  | "sign_in_failed"
  | "denied";
export type CalendarVerb = "connect" | "cancel" | "reconnect" | "disconnect" | "open_system_settings";
export interface CalendarFactsRow {
  provider: CalendarProvider;
  available: boolean;
  state: CalendarConnectState;
  hint: string;
  note: string | null;
  account: string | null;
  calendars: { id: string; name: string; selected: boolean }[];
  verbs: CalendarVerb[];
}
export interface CalendarFacts {
  rows: CalendarFactsRow[];
  notifications: "granted" | "denied" | "not_determined" | "not_applicable";
  prompt: { promptId: string; expiresAtMs: number } | null;
  scheduled: {
    armed: { choiceId: string; clock: string; startsAtMs: number } | null;
    note: { outcome: "cancelled" | "missed" | "refused"; sentence: string; atMs: number } | null;
  };
}
export interface CalendarListItem {
  choiceId: string;
  start: string;
  title: string;
  meta: string;
  recurring: boolean;
}
export interface CalendarList {
  meetings: CalendarListItem[];
  status: string;
  empty: string | null;
}
export interface CalendarPrompt {
  promptId: string;
  choiceId: string;
  title: string;
  body: string;
  names: string[];
  recurring: boolean;
  scheduleUntilMs: number | null;
}
export type CalendarPromptAnswer = "start" | "not_now" | "mute_series";

// What would be sent to a language model.
export interface PromptPreview {
  promptVersion: string;
  system: string;
  user: string;
  transcriptIsSample: boolean;
  editable: boolean;
}
export interface MeetingPromptPreview {
  promptVersion: string;
  system: string;
  user: string;
}

export type PasteFailureCause = "accessibility_off" | "paste_keystroke_failed" | "timed_out";
export interface PasteCheckFacts {
  appVersion: string;
  osVersion: string | null;
  accessibility: boolean | null;
  temporaryLocation: boolean | null;
  lastCause: PasteFailureCause | null;
  lastAtUnixMs: number | null;
  recentOutcomes: DictationOutcome[];
  details: string;
}

export type PermissionKind = "microphone" | "accessibility" | "notifications" | "meetingAudio" | "calendars";
export type PermissionFix = "openSettings" | "request" | "test" | "testAgain";
export interface PermissionGuidance {
  items: { kind: PermissionKind; copy: PermissionReport }[];
}

// The home screen's figures.
export interface UsageDay {
  dayUnixMs: number;
  dictations: number;
  words: number;
  meetings: number;
}
export interface DayWords {
  dayUnixMs: number;
  words: number;
}
export interface UsageSummary {
  dictations: number;
  words: number;
  meetings: number;
  meetingMs: number;
  previousDictations: number | null;
  lifetime: { dictations: number; words: number; meetings: number };
  week: UsageDay[];
  climb: DayWords[];
  speechToTextMs: number | null;
  cleanupMs: number | null;
  everythingLocal: boolean;
  biggestDay: DayWords | null;
  longestRun: { days: number; lastDayUnixMs: number } | null;
  busiestHour: { hour: number; dictations: number } | null;
  longestMeeting: { startedAtUnixMs: number; durationMs: number } | null;
  countedSinceUnixMs: number | null;
  countedAFullDay: boolean;
  counting: boolean;
  // Velto was used before this run began.
  returning: boolean;
}

// The included models: each role's model and how its fetch stands.
export type IncludedRole = "dictation" | "meeting_speech" | "cleanup" | "meeting_notes";
export type IncludedFetch =
  | { state: "waiting" | "ready" }
  | { state: "fetching"; percent: number | null; remainingS: number | null }
  | { state: "failed"; error: string }
  | { state: "needsSpace"; neededBytes: number; freeBytes: number }
  | { state: "unavailable"; reason: "not_enough_memory" | "not_in_this_build" };
export interface IncludedDownload {
  role: IncludedRole;
  modelId: string | null;
  label: string | null;
  bytes: number | null;
  fetch: IncludedFetch;
  replacing: boolean;
  mirrors: IncludedRole | null;
}
export interface DownloadProgress {
  modelId: string;
  downloadedBytes: number;
  totalBytes: number;
}

// Where meeting notes would be written now.
export interface NotesModelView {
  modelId: string;
  displayName: string;
  capability:
    | { kind: "ready" }
    | { kind: "modelMissing"; bytes: number }
    | { kind: "memoryTooLow"; totalGb: number }
    | { kind: "remoteUnavailable"; reason: string }
    | { kind: "remoteReady"; destination: { kind: "cloud"; provider: string } | { kind: "ownServer" } };
  // What is missing when no model can write the notes, and the page that puts it right.
  blocker: { sentence: string; page: AppPage } | null;
}

// The own server's check.
export type OwnServerProbeFailure =
  | "invalidUrl"
  | "unreachable"
  | "timeout"
  | "unauthorized"
  | "noModel"
  | "modelNotFound"
  | "notOpenAiCompatible"
  | "structuredOutputUnsupported"
  | "plainHttpKeyWithheld"
  | "answerTooLarge";
export type OwnServerVerifyResult = { state: "ok"; latencyMs: number } | { state: "failed"; kind: OwnServerProbeFailure } | { state: "skipped" };
export interface OwnServerCheck {
  baseUrl: string;
  models: string[];
  model: string | null;
  runtimeContextTokens: number | null;
  advertisedMaxContextTokens: number | null;
  chat: OwnServerVerifyResult;
  structuredOutput: OwnServerVerifyResult;
  plainHttp: boolean;
}

// The meeting library's smaller replies.
export interface InviteChoice {
  choiceId: string | null;
  title: string | null;
  names: string[];
}
export interface ProjectEntry {
  name: string;
  meetings: number;
  openItems: number;
}
export interface ProjectExport {
  folder: string;
  files: number;
}
export type VoiceprintState = "candidate" | "confirmed" | "trusted" | "revoked";
export interface VoiceprintView {
  id: number;
  state: VoiceprintState;
  sourceMeeting: string;
  sourceMeetingAtUnixMs: number | null;
  cleanS: number;
  createdAtUnixMs: number;
}
export interface SavedVoiceDetail {
  person: SavedVoiceView;
  voiceprints: VoiceprintView[];
}

// The level bars of the overlay and of the microphone check.
export interface CaptureLevelTick {
  peakDbfs: number | null;
  rmsDbfs: number | null;
  isSilent: boolean;
}
export interface LevelMeterTick {
  peakDbfs: number;
  rmsDbfs: number;
  isSilent: boolean;
  state: LevelState;
  heard: boolean;
  zoneLowDbfs: number;
  zoneHighDbfs: number;
}
