// Every command's arguments by name, and the replies the interface reads. A name or key
// changed on the core's side fails the interface's command-table test.
import type * as R from "./records";

export interface CommandArgs {
  quit_velto: {};
  restart_velto: {};
  get_app_info: {};
  third_party_licences: {};
  show_overlay: {};
  hide_overlay: {};
  get_applied_window_material: {};
  get_applied_overlay_material: {};
  get_reduce_transparency_preferred: {};
  open_system_pane: { pane: R.PermissionKind | "keyboard" | "storage"; };
  setup_state: {};
  setup_facts: {};
  set_setup_name: { name: string; };
  set_setup_progress: { step: R.SetupScreen; };
  record_setup_signal: { signal: Record<string, string>; };
  finish_setup: {};
  open_setup_at_try: {};
  note_practice_arrival: {};
  get_release_notes: {};
  mark_release_notes_seen: { version: string; };
  take_whats_new_reopen: {};
  dismiss_home_intro: {};
  set_home_stats_visible: { value: boolean; };
  set_show_in_dock_while_open: { value: boolean; };
  set_launch_at_login: { enabled: boolean; };
  set_telemetry_enabled: { enabled: boolean; };
  set_user_name: { name: string; };
  dismiss_config_warning: {};
  get_attention_items: {};
  usage_summary: { days: number; utcOffsetMinutes: number; };
  paste_check_facts: { opened: boolean; };
  dismiss_paste_check: {};
  check_for_updates: {};
  get_updater_check_status: {};
  install_update: {};
  remove_all_data: {};
  get_settings: {};
  set_dictate_shortcut: { shortcut: string; };
  set_markdown_shortcut: { shortcut: string; };
  set_markdown_enabled: { enabled: boolean; };
  set_repaste_shortcut: { shortcut: string; };
  set_hold_to_talk_key: { key: R.HoldToTalkKey; };
  set_meeting_shortcut: { shortcut: string; };
  set_paste_combo: { combo: R.PasteCombo; };
  set_vad_auto_stop_enabled: { enabled: boolean; };
  keep_recording: { epoch: number; };
  start_level_monitor: {};
  stop_level_monitor: {};
  list_input_devices: {};
  list_output_devices: {};
  use_input_device_now: { key: string; };
  use_output_device_now: { key: string; };
  forget_input_device: { key: string; };
  forget_output_device: { key: string; };
  set_input_device_order: { keys: string[]; };
  set_output_device_order: { keys: string[]; };
  add_vocabulary_entry: { spoken: string; written: string; };
  remove_vocabulary_entry: { spoken: string; };
  update_vocabulary_entry: { originalSpoken: string; spoken: string; written: string; };
  add_snippet: { trigger: string; expansion: string; };
  remove_snippet: { trigger: string; };
  update_snippet: { originalTrigger: string; trigger: string; expansion: string; };
  add_cleanup_vocabulary_term: { term: string; };
  remove_cleanup_vocabulary_term: { term: string; };
  set_cleanup_mode: { mode: R.CleanupMode; };
  set_cleanup_primary: { provider: R.CloudProvider; model: string; };
  set_cleanup_primary_context_tokens: { tokens: number; };
  set_cleanup_custom_prompt: { prompt: string; };
  set_meeting_notes_use_cleanup_provider: { choice: MeetingNotesChoice; };
  get_prompt_preview: {};
  get_meeting_prompt_preview: {};
  set_api_key: { provider: string; key: string; };
  clear_api_key: { provider: string; };
  save_own_server: { draft: OwnServerDraft; activate: boolean; };
  clear_own_server: {};
  verify_own_server: { draft: OwnServerDraft; };
  get_local_cleanup_info: {};
  set_local_cleanup_size: { size: R.LocalCleanupSize; };
  list_local_cleanup_models: {};
  download_local_model: { modelId: string; };
  uninstall_local_model: { modelId: string; };
  meeting_notes_model_status: {};
  list_asr_models: {};
  set_asr_model: { modelId: string; };
  set_asr_idle_unload_minutes: { minutes: number; };
  included_downloads_status: {};
  start_included_downloads: {};
  start_meeting: {};
  stop_meeting: {};
  pause_meeting: {};
  resume_meeting: {};
  test_meeting_audio: {};
  test_meeting_levels: {};
  set_meeting_audio_retention: { retention: R.MeetingAudioRetention; };
  set_meeting_remember_voices: { enabled: boolean; };
  list_meetings: {};
  list_unreadable_meetings: {};
  meeting_detail: { meetingId: string; };
  meeting_invite: { meetingId: string; };
  link_meeting_invite: { meetingId: string; choiceId: string; };
  delete_meeting: { meetingId: string; };
  copy_meeting_markdown: { meetingId: string; withTranscript: boolean; };
  export_meeting_markdown: { meetingId: string; withTranscript: boolean; };
  regenerate_meeting_notes: { meetingId: string; keepItems: boolean; };
  get_meeting_context: { meetingId: string; };
  set_meeting_context: { meetingId: string; text: string; };
  get_meeting_project: { meetingId: string; };
  set_meeting_project: { meetingId: string; project: string; };
  set_meeting_tags: { meetingId: string; tags: string[]; };
  meeting_projects: {};
  copy_project_markdown: { project: string; withTranscript: boolean; };
  export_project_folder: { project: string; withTranscript: boolean; };
  add_action_item: { meetingId: string; text: string; };
  set_action_item_state: { meetingId: string; seq: number; state: R.ActionItemState; };
  set_action_item_assignee: { meetingId: string; seq: number; assignee: ActionItemAssignee; };
  give_meeting_words: { meetingId: string; pieces: GivePiece[]; to: MeetingRowsTarget; };
  meeting_speakers: { meetingId: string; };
  name_meeting_speaker: { meetingId: string; localId: number; name: string; remember: boolean; };
  confirm_meeting_speaker: { meetingId: string; localId: number; };
  reject_meeting_speaker_suggestion: { meetingId: string; localId: number; };
  merge_meeting_speakers: { meetingId: string; fromLocal: number; intoLocal: number; };
  list_saved_voices: {};
  saved_voice_detail: { personId: string; };
  rename_saved_voice: { personId: string; name: string; };
  forget_saved_voice: { personId: string; };
  delete_voiceprint: { personId: string; voiceprintId: string; };
  merge_saved_voices: { from: string; into: string; };
  connect_calendar: { provider: string; };
  disconnect_calendar: { provider: string; };
  cancel_calendar_connect: {};
  set_calendar_selected: { provider: string; calendarId: string; on: boolean; };
  refresh_calendar_now: {};
  get_calendar_facts: {};
  list_calendar_today: { utcOffsetMinutes: number; };
  list_calendar_around_now: { utcOffsetMinutes: number; };
  get_calendar_prompt: {};
  answer_calendar_prompt: { promptId: string; answer: R.CalendarPromptAnswer; };
  choose_calendar_meeting: { choiceId: string; };
  schedule_recording: { choiceId: string; utcOffsetMinutes: number; };
  cancel_scheduled_recording: {};
  set_calendar_prompts: { value: boolean; };
  clear_calendar_muted_series: {};
  assistant_clients: {};
  assistant_connections: {};
  assistant_connect_plan: { client: R.AssistantClient; action: R.AssistantAction; };
  assistant_connect: { client: R.AssistantClient; action: R.AssistantAction; };
  set_meeting_assistant_access: { access: R.MeetingAssistantAccess; };
  set_meeting_assistant_transcripts: { enabled: boolean; };
  request_microphone: {};
  request_notification_permission: {};
  reset_accessibility_grant: {};
  get_permission_guidance_snapshot: {};
  get_diagnostics_snapshot: {};
  get_diagnostics_history_entry: { traceId: string; };
  export_debug_bundle: {};
  export_repro_bundle: { includeContent: boolean; traceId?: string; };
}

export type CommandName = keyof CommandArgs;

export type MeetingNotesChoice =
  | { kind: "off" }
  | { kind: "cloud"; provider: R.CloudProvider }
  | { kind: "ownServer"; baseUrl: string; model: string };

export type ActionItemAssignee = { kind: "label" | "text"; value: string };
// A stretch of one transcript line, in byte offsets of the line's text.
export interface GivePiece {
  rowId: string;
  revision: number;
  start: number;
  end: number;
}
export type MeetingRowsTarget = { kind: "speaker"; localId: number } | { kind: "name"; name: string };

export interface OwnServerDraft {
  baseUrl: string;
  model: string;
  credential: { kind: "none" } | { kind: "useSaved" } | { kind: "replace"; secret: string };
  checkStructured: boolean;
}

// Replies the interface relies on; any other command's reply is shown as it came.
export interface CommandReplies {
  get_settings: R.SettingsView;
  setup_state: R.SetupProgress | null;
  list_input_devices: R.DeviceListView;
  list_output_devices: R.DeviceListView;
  list_asr_models: R.AsrModelRow[];
  list_local_cleanup_models: R.LocalModelView[];
  assistant_connections: R.AssistantConnections;
  assistant_clients: R.AssistantConnectionView[];
  assistant_connect_plan: R.AssistantConnectPlan;
  get_attention_items: R.AttentionItem[];
  list_saved_voices: R.SavedVoiceView[];
  list_meetings: R.MeetingListItem[];
  list_unreadable_meetings: R.UnreadableMeeting[];
  meeting_notes_model_status: R.NotesModelStatus;
  get_diagnostics_snapshot: R.DiagnosticsSnapshot;
  get_diagnostics_history_entry: R.HistoryTexts;
  get_release_notes: { notes: R.ManifestNotes | null; label: string | null; runningLabel: string; fixes: string[]; seen: boolean };
  take_whats_new_reopen: boolean;
  get_app_info: { version: string; gitSha: string; buildTimestamp: string };
  third_party_licences: { models: R.CreditView[]; [more: string]: unknown };
  get_prompt_preview: R.PromptPreview;
  get_meeting_prompt_preview: R.MeetingPromptPreview;
  meeting_detail: R.MeetingDetail;
  meeting_speakers: R.SpeakerView[];
  delete_meeting: R.MeetingListItem[];
  add_action_item: R.ActionItemView;
  set_meeting_context: R.MeetingContextView;
  give_meeting_words: string[];
  name_meeting_speaker: string | null;
  confirm_meeting_speaker: string | null;
  get_calendar_facts: R.CalendarFacts;
  cancel_calendar_connect: R.CalendarFacts;
  connect_calendar: R.CalendarFacts;
  disconnect_calendar: R.CalendarFacts;
  set_calendar_selected: R.CalendarFacts;
  list_calendar_today: R.CalendarList | null;
  list_calendar_around_now: R.CalendarList | null;
  get_calendar_prompt: R.CalendarPrompt | null;
  choose_calendar_meeting: R.CalendarPrompt | null;
  paste_check_facts: R.PasteCheckFacts;
  get_permission_guidance_snapshot: R.PermissionGuidance;
  request_microphone: R.PermissionGuidance;
  request_notification_permission: R.PermissionGuidance;
  test_meeting_audio: R.PermissionGuidance;
  get_updater_check_status: {
    lastCheckUnixSecs: number | null;
    lastCheckError: string | null;
    availableVersion: string | null;
    availableLabel: string | null;
    availableNotes: R.ManifestNotes | null;
    availableFixes: string[];
    platformSupportsInstall: boolean;
    releasePageUrl: string | null;
    installWaits: string | null;
  };
}

// A settings change replies with the settings as they now stand.
export type SettingsReply = R.SettingsView;

export type ReplyOf<K extends CommandName> = K extends keyof CommandReplies ? CommandReplies[K] : unknown;
