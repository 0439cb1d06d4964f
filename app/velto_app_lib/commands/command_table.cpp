/*
 * Holds the fixed list of commands the interface can call, finds a command by its name and
 * supplies the sentence for a feature that is not available. The rows are compile-time data, and
 * their positions are grouped by name length during compilation too, so nothing has to be set up
 * before the first call. Dispatcher::dispatch looks a name up, then uses the returned position
 * both to read the row's kind and to run the command through the registry. Nothing here changes at
 * run time, so calls from several threads need no lock.
 */
#include "velto_app_lib/commands/command_table.hpp"

#include <array>

namespace velto_app_lib::commands {
namespace {

// A row's position is the command's index, the number find_command returns and dispatch passes to
// Registry::run, so moving a row changes the index of the rows around it. Kind decides how
// dispatch runs the command: Sync rows are posted to its lane, Async rows go straight to the
// blocking pool. Keys are split by single spaces, so "originalSpoken spoken written" names three
// arguments and "" names none. Adding a row means raising kCommandCount as well, because a row
// beyond that count does not compile.
constexpr std::array<CommandInfo, kCommandCount> kTable{{
    {"quit_velto", Kind::Sync, "", Feature::Windows},
    {"restart_velto", Kind::Sync, "", Feature::AppInfo},
    {"get_app_info", Kind::Sync, "", Feature::AppInfo},
    {"third_party_licences", Kind::Sync, "", Feature::Credits},
    {"show_overlay", Kind::Sync, "", Feature::Windows},
    {"hide_overlay", Kind::Sync, "", Feature::Windows},
    {"get_applied_window_material", Kind::Sync, "", Feature::Windows},
    {"get_applied_overlay_material", Kind::Sync, "", Feature::Windows},
    {"get_reduce_transparency_preferred", Kind::Sync, "", Feature::AppInfo},
    {"open_system_pane", Kind::Sync, "pane", Feature::AppInfo},
    {"setup_state", Kind::Sync, "", Feature::Setup},
    {"setup_facts", Kind::Async, "", Feature::Setup},
    {"set_setup_name", Kind::Sync, "name", Feature::Setup},
    {"set_setup_progress", Kind::Async, "step", Feature::Setup},
    {"record_setup_signal", Kind::Sync, "signal", Feature::Setup},
    {"finish_setup", Kind::Sync, "", Feature::Setup},
    {"open_setup_at_try", Kind::Async, "", Feature::Setup},
    {"note_practice_arrival", Kind::Async, "", Feature::Setup},
    {"get_release_notes", Kind::Sync, "", Feature::ReleaseNotes},
    {"mark_release_notes_seen", Kind::Sync, "version", Feature::ReleaseNotes},
    {"take_whats_new_reopen", Kind::Sync, "", Feature::ReleaseNotes},
    {"dismiss_home_intro", Kind::Sync, "", Feature::Settings},
    {"set_home_stats_visible", Kind::Sync, "value", Feature::Settings},
    {"set_show_in_dock_while_open", Kind::Sync, "value", Feature::Settings},
    {"set_launch_at_login", Kind::Sync, "enabled", Feature::Settings},
    {"set_telemetry_enabled", Kind::Sync, "enabled", Feature::Settings},
    {"set_user_name", Kind::Sync, "name", Feature::Settings},
    {"dismiss_config_warning", Kind::Sync, "", Feature::Settings},
    {"get_attention_items", Kind::Async, "", Feature::Attention},
    {"usage_summary", Kind::Async, "days utcOffsetMinutes", Feature::Usage},
    {"paste_check_facts", Kind::Async, "opened", Feature::PasteCheck},
    {"dismiss_paste_check", Kind::Sync, "", Feature::Settings},
    {"check_for_updates", Kind::Async, "", Feature::Updates},
    {"get_updater_check_status", Kind::Sync, "", Feature::Updates},
    {"install_update", Kind::Async, "", Feature::Updates},
    {"remove_all_data", Kind::Async, "", Feature::RemoveAllData},
    {"get_settings", Kind::Sync, "", Feature::Settings},
    {"set_dictate_shortcut", Kind::Sync, "shortcut", Feature::Shortcuts},
    {"set_markdown_shortcut", Kind::Sync, "shortcut", Feature::Shortcuts},
    {"set_markdown_enabled", Kind::Sync, "enabled", Feature::Shortcuts},
    {"set_repaste_shortcut", Kind::Sync, "shortcut", Feature::Shortcuts},
    {"set_hold_to_talk_key", Kind::Sync, "key", Feature::Shortcuts},
    {"add_gnome_shortcuts", Kind::Sync, "", Feature::Shortcuts},
    {"set_meeting_shortcut", Kind::Sync, "shortcut", Feature::Shortcuts},
    {"set_paste_combo", Kind::Sync, "combo", Feature::Settings},
    {"set_vad_auto_stop_enabled", Kind::Sync, "enabled", Feature::Settings},
    {"keep_recording", Kind::Sync, "epoch", Feature::Dictation},
    {"start_level_monitor", Kind::Sync, "", Feature::LevelMonitor},
    {"stop_level_monitor", Kind::Sync, "", Feature::LevelMonitor},
    {"list_input_devices", Kind::Async, "", Feature::Devices},
    {"list_output_devices", Kind::Async, "", Feature::Devices},
    {"use_input_device_now", Kind::Async, "key", Feature::Devices},
    {"use_output_device_now", Kind::Async, "key", Feature::Devices},
    {"forget_input_device", Kind::Async, "key", Feature::Devices},
    {"forget_output_device", Kind::Async, "key", Feature::Devices},
    {"set_input_device_order", Kind::Async, "keys", Feature::Devices},
    {"set_output_device_order", Kind::Async, "keys", Feature::Devices},
    {"add_vocabulary_entry", Kind::Sync, "spoken written", Feature::Vocabulary},
    {"remove_vocabulary_entry", Kind::Sync, "spoken", Feature::Vocabulary},
    {"update_vocabulary_entry", Kind::Sync, "originalSpoken spoken written", Feature::Vocabulary},
    {"add_snippet", Kind::Sync, "trigger expansion", Feature::Vocabulary},
    {"remove_snippet", Kind::Sync, "trigger", Feature::Vocabulary},
    {"update_snippet", Kind::Sync, "originalTrigger trigger expansion", Feature::Vocabulary},
    {"add_cleanup_vocabulary_term", Kind::Sync, "term", Feature::Vocabulary},
    {"remove_cleanup_vocabulary_term", Kind::Sync, "term", Feature::Vocabulary},
    {"set_cleanup_mode", Kind::Sync, "mode", Feature::Cleanup},
    {"set_cleanup_primary", Kind::Sync, "provider model", Feature::Cleanup},
    {"set_cleanup_primary_context_tokens", Kind::Sync, "tokens", Feature::Cleanup},
    {"set_cleanup_custom_prompt", Kind::Sync, "prompt", Feature::Cleanup},
    {"set_meeting_notes_use_cleanup_provider", Kind::Sync, "choice", Feature::Cleanup},
    {"get_prompt_preview", Kind::Sync, "", Feature::Cleanup},
    {"get_meeting_prompt_preview", Kind::Sync, "", Feature::Cleanup},
    {"set_api_key", Kind::Sync, "provider key", Feature::Cleanup},
    {"clear_api_key", Kind::Sync, "provider", Feature::Cleanup},
    {"save_own_server", Kind::Sync, "draft activate", Feature::Cleanup},
    {"clear_own_server", Kind::Sync, "", Feature::Cleanup},
    {"verify_own_server", Kind::Async, "draft", Feature::OwnServerCheck},
    {"get_local_cleanup_info", Kind::Async, "", Feature::LocalCleanup},
    {"set_local_cleanup_size", Kind::Sync, "size", Feature::LocalCleanup},
    {"list_local_cleanup_models", Kind::Async, "", Feature::LocalCleanup},
    {"download_local_model", Kind::Async, "modelId", Feature::LocalCleanup},
    {"uninstall_local_model", Kind::Sync, "modelId", Feature::LocalCleanup},
    {"choose_model_folder", Kind::Async, "modelId", Feature::SpeechModels},
    {"add_model_from_folder", Kind::Async, "modelId folder files", Feature::SpeechModels},
    {"meeting_notes_model_status", Kind::Async, "", Feature::NotesModel},
    {"list_asr_models", Kind::Sync, "", Feature::SpeechModels},
    {"set_asr_model", Kind::Sync, "modelId", Feature::SpeechModels},
    {"set_asr_idle_unload_minutes", Kind::Sync, "minutes", Feature::SpeechModels},
    {"included_downloads_status", Kind::Sync, "", Feature::SpeechModels},
    {"start_included_downloads", Kind::Sync, "", Feature::SpeechModels},
    {"start_meeting", Kind::Sync, "", Feature::MeetingRecording},
    {"stop_meeting", Kind::Sync, "", Feature::MeetingRecording},
    {"pause_meeting", Kind::Sync, "", Feature::MeetingRecording},
    {"resume_meeting", Kind::Sync, "", Feature::MeetingRecording},
    {"test_meeting_audio", Kind::Async, "", Feature::MeetingRecording},
    {"test_meeting_levels", Kind::Async, "", Feature::MeetingRecording},
    {"set_meeting_audio_retention", Kind::Sync, "retention", Feature::MeetingPreferences},
    {"set_meeting_remember_voices", Kind::Sync, "enabled", Feature::MeetingPreferences},
    {"list_meetings", Kind::Async, "", Feature::MeetingLibrary},
    {"list_unreadable_meetings", Kind::Async, "", Feature::MeetingLibrary},
    {"meeting_detail", Kind::Async, "meetingId", Feature::MeetingLibrary},
    {"meeting_invite", Kind::Async, "meetingId", Feature::MeetingLibrary},
    {"link_meeting_invite", Kind::Async, "meetingId choiceId", Feature::MeetingLibrary},
    {"delete_meeting", Kind::Async, "meetingId", Feature::MeetingLibrary},
    {"copy_meeting_markdown", Kind::Async, "meetingId withTranscript", Feature::MeetingLibrary},
    {"export_meeting_markdown", Kind::Async, "meetingId withTranscript", Feature::MeetingLibrary},
    {"regenerate_meeting_notes", Kind::Async, "meetingId keepItems", Feature::MeetingLibrary},
    {"get_meeting_context", Kind::Async, "meetingId", Feature::MeetingLibrary},
    {"set_meeting_context", Kind::Async, "meetingId text", Feature::MeetingLibrary},
    {"get_meeting_project", Kind::Async, "meetingId", Feature::MeetingLibrary},
    {"set_meeting_project", Kind::Async, "meetingId project", Feature::MeetingLibrary},
    {"set_meeting_tags", Kind::Async, "meetingId tags", Feature::MeetingLibrary},
    {"meeting_projects", Kind::Async, "", Feature::MeetingLibrary},
    {"copy_project_markdown", Kind::Async, "project withTranscript", Feature::MeetingLibrary},
    {"export_project_folder", Kind::Async, "project withTranscript", Feature::MeetingLibrary},
    {"add_action_item", Kind::Async, "meetingId text", Feature::MeetingLibrary},
    {"set_action_item_state", Kind::Async, "meetingId seq state", Feature::MeetingLibrary},
    {"set_action_item_assignee", Kind::Async, "meetingId seq assignee", Feature::MeetingLibrary},
    {"give_meeting_words", Kind::Async, "meetingId pieces to", Feature::Speakers},
    {"meeting_speakers", Kind::Async, "meetingId", Feature::Speakers},
    {"name_meeting_speaker", Kind::Async, "meetingId localId name remember", Feature::Speakers},
    {"confirm_meeting_speaker", Kind::Async, "meetingId localId", Feature::Speakers},
    {"reject_meeting_speaker_suggestion", Kind::Async, "meetingId localId", Feature::Speakers},
    {"merge_meeting_speakers", Kind::Async, "meetingId fromLocal intoLocal", Feature::Speakers},
    {"list_saved_voices", Kind::Async, "", Feature::Speakers},
    {"saved_voice_detail", Kind::Async, "personId", Feature::Speakers},
    {"rename_saved_voice", Kind::Async, "personId name", Feature::Speakers},
    {"forget_saved_voice", Kind::Async, "personId", Feature::Speakers},
    {"delete_voiceprint", Kind::Async, "personId voiceprintId", Feature::Speakers},
    {"merge_saved_voices", Kind::Async, "from into", Feature::Speakers},
    {"connect_calendar", Kind::Async, "provider", Feature::Calendar},
    {"disconnect_calendar", Kind::Async, "provider", Feature::Calendar},
    {"cancel_calendar_connect", Kind::Sync, "", Feature::Calendar},
    {"set_calendar_selected", Kind::Async, "provider calendarId on", Feature::Calendar},
    {"refresh_calendar_now", Kind::Sync, "", Feature::Calendar},
    {"get_calendar_facts", Kind::Sync, "", Feature::Calendar},
    {"list_calendar_today", Kind::Sync, "utcOffsetMinutes", Feature::Calendar},
    {"list_calendar_around_now", Kind::Sync, "utcOffsetMinutes", Feature::Calendar},
    {"get_calendar_prompt", Kind::Sync, "", Feature::Calendar},
    {"answer_calendar_prompt", Kind::Async, "promptId answer", Feature::Calendar},
    {"choose_calendar_meeting", Kind::Async, "choiceId", Feature::Calendar},
    {"schedule_recording", Kind::Sync, "choiceId utcOffsetMinutes", Feature::Calendar},
    {"cancel_scheduled_recording", Kind::Sync, "", Feature::Calendar},
    {"set_calendar_prompts", Kind::Sync, "value", Feature::MeetingPreferences},
    {"clear_calendar_muted_series", Kind::Sync, "", Feature::MeetingPreferences},
    {"assistant_clients", Kind::Async, "", Feature::Assistant},
    {"assistant_connections", Kind::Sync, "", Feature::Assistant},
    {"assistant_connect_plan", Kind::Async, "client action", Feature::Assistant},
    {"assistant_connect", Kind::Async, "client action", Feature::Assistant},
    {"set_meeting_assistant_access", Kind::Async, "access", Feature::Assistant},
    {"set_meeting_assistant_transcripts", Kind::Sync, "enabled", Feature::Settings},
    {"request_microphone", Kind::Async, "", Feature::Permissions},
    {"request_notification_permission", Kind::Async, "", Feature::Permissions},
    {"reset_accessibility_grant", Kind::Async, "", Feature::Permissions},
    {"get_permission_guidance_snapshot", Kind::Async, "", Feature::Permissions},
    {"get_diagnostics_snapshot", Kind::Async, "", Feature::Diagnostics},
    {"get_diagnostics_history_entry", Kind::Sync, "traceId", Feature::Diagnostics},
    {"export_debug_bundle", Kind::Async, "", Feature::DebugBundles},
    {"export_repro_bundle", Kind::Async, "includeContent traceId", Feature::DebugBundles},
}};

// The length of set_meeting_notes_use_cleanup_provider, the longest name in the table. Raise it
// when a longer name is added; the static_assert below stops the build otherwise.
constexpr std::size_t kLongestName = 38;

// The table's indices grouped by name length, so a lookup compares only names of its length.
struct LengthIndex {
  // There is one slot for each length from 0 to 38, plus a closing slot at 39 so that the longest
  // length also has an end. An empty group has equal start and end. One byte per entry is enough
  // while kCommandCount stays at or below 255.
  std::array<std::uint8_t, kLongestName + 2> start{};  // start[n]..start[n+1] in `order`
  // Holds table indices, not names. Within one length they keep the table's order.
  std::array<std::uint8_t, kCommandCount> order{};
};

// Walks the whole table once per length and appends the indices of the names that match. The
// shortest name is quit_velto with 10 characters, so start[0] to start[10] are 0 and order[0] is
// 0. Four names have 11 characters, beginning with setup_state at index 10 and setup_facts at
// index 11, so start[11] is 1, order[1] is 10, order[2] is 11 and start[12] is 5. The repeated
// passes cost nothing at run time, because the result is a constant.
constexpr LengthIndex make_index() {
  LengthIndex ix;
  std::size_t at = 0;
  for (std::size_t len = 0; len <= kLongestName; ++len) {
    // Recorded before the inner loop adds anything, so it marks where this length's group begins
    // and, at the same time, where the previous one ends.
    ix.start[len] = static_cast<std::uint8_t>(at);
    for (std::size_t i = 0; i < kCommandCount; ++i) {
      // A name has exactly one length, so its index is added at most once and at cannot run past
      // the end of order.
      if (kTable[i].name.size() == len) ix.order[at++] = static_cast<std::uint8_t>(i);
    }
  }
  // Closes the last group. The loop sets starts only up to 38, and without this line the end of
  // the 38-character group would stay 0 and its name would never be found.
  ix.start[kLongestName + 1] = static_cast<std::uint8_t>(at);
  return ix;
}

constexpr LengthIndex kIndex = make_index();
// A name longer than kLongestName matches no pass of the loop, so its index is left out and the
// final count falls short of kCommandCount. With the present rows the closing slot is 159, equal
// to the count.
static_assert(kIndex.start[kLongestName + 1] == kCommandCount, "a command name is longer than the index allows");

}  // namespace

// The span points at static storage, so it stays valid for the whole run. Its size is part of its
// type, and an index from find_command is always within it.
std::span<const CommandInfo, kCommandCount> command_table() { return kTable; }

std::optional<std::size_t> find_command(std::string_view name) {
  // This check must come first: the loop reads start[size + 1], and a 39-character name would read
  // start[40], one past the end of the array. It also turns away overlong input without comparing
  // any text.
  if (name.size() > kLongestName) return std::nullopt;
  // Visits just the group for this length. For "quit_velto" that is k from 0 up to 1, a single
  // comparison. For an empty name, start[0] and start[1] are both 0, so the loop does not run and
  // the result is nullopt.
  for (std::size_t k = kIndex.start[name.size()]; k < kIndex.start[name.size() + 1]; ++k) {
    // Equal length is not a match in itself, so the full text is still compared, case included.
    // The value returned is the table index stored in order, not the position k.
    if (kTable[kIndex.order[k]].name == name) return kIndex.order[k];
  }
  return std::nullopt;
}

// The text follows the row's feature, not the wording of the command's name, and some related
// commands sit under different features. Each sentence is a string literal, so the returned view
// stays valid after the call.
std::string_view unavailable_sentence(Feature feature) {
  // There is no default label, which lets a compiler that checks enum switches point out a Feature
  // that has been added without a sentence.
  switch (feature) {
    // Also covers restart_velto, open_system_pane and get_reduce_transparency_preferred, besides
    // get_app_info.
    case Feature::AppInfo: return "App information and system settings pages are not available in this build yet.";
    // set_meeting_assistant_transcripts does not arrive here; its row is under Settings, unlike
    // set_meeting_assistant_access.
    case Feature::Assistant: return "Assistant connections are not available in this build yet.";
    case Feature::Attention: return "Attention items are not available in this build yet.";
    // Connecting, listing, prompt answers and scheduled recordings belong here.
    // set_calendar_prompts and clear_calendar_muted_series are under MeetingPreferences instead.
    case Feature::Calendar: return "Calendar connections are not available in this build yet.";
    // Includes the API key commands and saving or clearing the own server, while verifying that
    // server has a feature of its own, OwnServerCheck.
    case Feature::Cleanup: return "Text cleanup settings are not available in this build yet.";
    case Feature::Credits: return "The credits list is not available in this build yet.";
    case Feature::DebugBundles: return "Debug bundles are not available in this build yet.";
    case Feature::Devices: return "Audio device choices are not available in this build yet.";
    case Feature::Diagnostics: return "Diagnostics are not available in this build yet.";
    // keep_recording is the one row with this feature. The commands that start, stop, pause and
    // resume a meeting use MeetingRecording.
    case Feature::Dictation: return "Recording control is not available in this build yet.";
    case Feature::LevelMonitor: return "The level monitor is not available in this build yet.";
    case Feature::LocalCleanup: return "Local cleanup models are not available in this build yet.";
    case Feature::MeetingLibrary: return "The meeting library is not available in this build yet.";
    // Names both meetings and calendar because its rows mix them: audio retention and remembered
    // voices on one side, calendar prompts and muted series on the other.
    case Feature::MeetingPreferences: return "Meeting and calendar preferences are not available in this build yet.";
    case Feature::MeetingRecording: return "Meeting recording is not available in this build yet.";
    case Feature::NotesModel: return "The meeting notes model status is not available in this build yet.";
    case Feature::OwnServerCheck: return "The own-server check is not available in this build yet.";
    // Used by paste_check_facts alone; dismiss_paste_check is a Settings row and gets that
    // sentence.
    case Feature::PasteCheck: return "The paste check is not available in this build yet.";
    case Feature::Permissions: return "Permission guidance is not available in this build yet.";
    case Feature::ReleaseNotes: return "Release notes are not available in this build yet.";
    case Feature::RemoveAllData: return "Removing all data is not available in this build yet.";
    // The broadest group: besides get_settings it takes in the user name, launch at login,
    // telemetry, the paste combo and several dismiss commands, so the sentence stays general.
    case Feature::Settings: return "Settings are not available in this build yet.";
    case Feature::Setup: return "The setup flow is not available in this build yet.";
    // set_meeting_shortcut and add_gnome_shortcuts are here with the dictation, markdown and
    // repaste shortcuts, whereas set_paste_combo is under Settings.
    case Feature::Shortcuts: return "Shortcut settings are not available in this build yet.";
    // give_meeting_words belongs here too, although its first argument is a meeting id like those
    // of the MeetingLibrary rows.
    case Feature::Speakers: return "Meeting speakers and saved voices are not available in this build yet.";
    // Covers the included downloads and adding a model from a folder. The local cleanup models and
    // the notes model each have their own feature.
    case Feature::SpeechModels: return "Speech model settings are not available in this build yet.";
    case Feature::Updates: return "Updates are not available in this build yet.";
    case Feature::Usage: return "The usage summary is not available in this build yet.";
    case Feature::Vocabulary: return "Vocabulary and snippets are not available in this build yet.";
    // Includes quit_velto as well as the overlay and window material commands.
    case Feature::Windows: return "Window commands are not available in this build yet.";
  }
  // Reached only by a value that matches none of the cases, such as an integer cast to Feature. It
  // keeps the function from running off its end without a return value, which would be undefined
  // behaviour.
  return "This command is not available in this build yet.";
}

}  // namespace velto_app_lib::commands
