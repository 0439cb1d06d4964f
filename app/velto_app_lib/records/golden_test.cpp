// The records the interface reads, written to web/golden/ by the product's own writers, so the
// interface's own tests parse and type-check exactly what this side sends. VELTO_WRITE_GOLDEN=1 rewrites the files after
// a deliberate change; otherwise a record that drifts from its file fails here, and a file that
// drifts from the interface's types fails there.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "velto_app_lib/overlay/overlay.hpp"
#include "velto_app_lib/attention/attention.hpp"
#include "velto_app_lib/records/app_views.hpp"
#include "velto_app_lib/records/meeting_detail.hpp"
#include "velto_app_lib/records/meeting_events.hpp"
#include "velto_app_lib/records/meeting_views.hpp"
#include "velto_app_lib/diagnostics/diagnostics_commands.hpp"
#include "velto_app_lib/permissions/diagnostics_facts.hpp"
#include "velto_app_lib/records/model_views.hpp"
#include "velto_app_lib/settings_commands/asr_model_commands.hpp"
#include "velto_app_lib/settings_commands/device_commands.hpp"
#include "velto_app_lib/settings_commands/settings_view.hpp"
#include "velto_base/testing/record_text.hpp"

namespace velto_app_lib::records {
namespace {

namespace fs = std::filesystem;
namespace sc = settings_commands;
namespace cfg = velto_core::config;

// Found from this source file's own path, three folders up and then web/golden. If the compiler is
// given a relative path, this is relative too, and the test then depends on the folder it runs in.
fs::path golden_folder() { return fs::path(__FILE__).parent_path() / "../../../web/golden"; }

using velto_base::testing::record_text;

// Every optional member holds a value, so the interface's types are checked on each one.
sc::SettingsView full_settings() {
  sc::SettingsView v;
  v.launch_at_login = true;
  // The three slots take true, false and no value, so the file shows each form.
  v.api_keys = {true, false, std::nullopt};
  v.dictate_shortcut = "Ctrl+Shift+Space";
  v.markdown_shortcut = "Ctrl+Shift+M";
  v.hold_to_talk_key = cfg::HoldToTalkKey::RightAlt;
  v.repaste_shortcut = "Ctrl+Shift+V";
  v.config_warning = "config warning";
  v.push_to_talk_warning = "push-to-talk warning";
  v.history_store_warning = "history warning";
  v.cleanup_custom_prompt = "Be brief.";
  v.cleanup_vocabulary = {"Velto"};
  v.cleanup_primary_model = "gpt-4o-mini";
  v.asr_model = "nemotron-en";
  v.asr_idle_unload_minutes = 10;
  v.vocabulary = {{"vee", "V"}};
  v.snippets = {{"sig", "Best, Ann"}};
  v.meeting_shortcut = "Ctrl+Shift+R";
  v.user_name = "Ann";
  v.own_server = sc::OwnServerView{"http://127.0.0.1:8080/v1", "local", 4096};
  v.own_server_key_set = false;
  v.cleanup_primary_context_tokens = 8192;
  v.calendar_connected = {cfg::CalendarProvider::Google};
  v.calendar_muted_series_count = 2;
  v.desktop_keys.service = velto_app_lib::dictation::DesktopKeysService::Portal;
  v.desktop_keys.where = velto_app_lib::dictation::CommandsWhere::Sway;
  v.desktop_keys.limits = "limits";
  v.desktop_keys.triggers = {{"dictate", "Start and stop dictation", "Ctrl+Shift+Space"}};
  v.desktop_keys.commands = {{"Start and stop dictation", {"bindsym Ctrl+Shift+space exec velto_app --dictate toggle"}}};
  return v;
}

// Pairs of a name and the record's text. The name becomes the golden file's name, so it has to be
// unique: two different records under one name could never both match. The values are fixed, with
// no clock or random input, because the text is compared byte for byte.
std::vector<std::pair<std::string, std::string>> golden_records() {
  std::vector<std::pair<std::string, std::string>> out;
  out.emplace_back("settings_view", record_text(full_settings()));

  // The default and the kept device both give the id of the one row, so the view agrees with
  // itself.
  sc::DeviceListView devices;
  devices.rows.push_back({"usb:1", "USB Microphone", cfg::InputTransport::Usb, true, false, true, 1, false});
  devices.system_default_now = "usb:1";
  devices.kept_by_meeting = "usb:1";
  out.emplace_back("device_list_view", record_text(devices));

  out.emplace_back("asr_model_row", record_text(sc::AsrModelRow{"nemotron-en", "nemotron", true, true, "Instant",
                                                                "en", "hub", 123456, true, true}));

  LocalModelView local;
  local.model_id = "qwen";
  local.display_name = "Qwen small";
  local.license = "Apache-2.0";
  local.download_bytes = 1000;
  local.installed_bytes = 1000;
  local.memory = {512, 1024};
  local.backend = ModelBackend{"cpu", false, "CPU", 16000, 900};
  out.emplace_back("local_model_view", record_text(local));

  AssistantConnectionView conn;
  conn.name = "Claude Desktop";
  conn.state = {ClientConnectionState::Unreadable, "bad json", "/home/u/.config/x.json"};
  conn.actions = {{AssistantAction::Repair, true}};
  conn.snippet = {"claude_desktop", "config file", "{}"};
  out.emplace_back("assistant_connection_view", record_text(conn));

  // Built by the product's own function, not member by member, so the file also covers what
  // attention_item_new fills in.
  out.emplace_back("attention_item", record_text(attention::attention_item_new(attention::AttentionKind::NoMicrophone, "No microphone.",
                                                                             "No mic", "Open devices", AppPage::SettingsDevices, "mic")));
  out.emplace_back("permission_report", record_text(PermissionReport{PermissionState::Unknown, "Microphone: couldn't check",
                                                                     "detail", {PermissionFix::OpenSettings}}));
  out.emplace_back("saved_voice_view", record_text(SavedVoiceView{"p1", "Ann", 2, 99}));
  // Filled by position, so a member added or moved in MeetingListItem shifts the values after it.
  // Kept in a variable because the meeting detail below uses the same row.
  MeetingListItem meeting{"m1", 1000, 6000, 5000, MeetingListState::Complete, "stopped", NotesState::Written,
                          {TrackKind::Microphone}, 3, 1, "Standup", "Standup notes", 1, "Alpha", {"team"}, true};
  out.emplace_back("meeting_list_item", record_text(meeting));
  out.emplace_back("credit_view", record_text(CreditView{"fmt", "formatting", "MIT", "MIT", "text"}));

  // Dictations as the history keeps them, through the diagnostics pane's own writer: a pasted
  // one with its texts, one that went to the clipboard, one that heard nothing.
  {
    namespace tr = velto_core::trace;
    std::vector<permissions::DiagnosticsTraceRow> rows;
    const std::pair<tr::DictationOutcome, const char*> kinds[] = {
        {tr::DictationOutcome::Pasted, "Please send the invoice to the studio by Friday."},
        {tr::DictationOutcome::ClipboardFallback, "Book a room for the planning session."},
        {tr::DictationOutcome::NoSpeech, nullptr}};
    // A fixed start, stepped back by seven minutes, or 420,000 ms, per entry, so the rows run
    // newest first: 1766053800000, 1766053380000, 1766052960000.
    std::uint64_t at = 1'766'053'800'000;
    for (const auto& [outcome, text] : kinds) {
      velto_core::history::HistoryEntry e;
      // The size is read before the push, so the ids run trace-00000, trace-00001, trace-00002.
      e.trace.trace_id = fmt::format("trace-{:05}", rows.size());
      e.trace.outcome = outcome;
      e.trace.timings_ms.asr = 420;
      e.trace.timings_ms.e2e = 900;
      // Raw and cleaned text are the same; for the entry with a null text both keep their
      // defaults.
      if (text) e.raw_text = e.cleaned_text = text;
      e.inserted_at_unix_ms = at;
      at -= 7 * 60'000;
      rows.push_back(permissions::diagnostics_recent_outcome(e));
    }
    out.emplace_back("diagnostics_trace_rows", record_text(rows));
    // Both texts come from the first entry, which has one; a std::string can't be made from the
    // last entry's null pointer.
    out.emplace_back("history_texts", record_text(diagnostics::HistoryTexts{std::string(std::get<1>(kinds[0])), std::string(std::get<1>(kinds[0]))}));
  }

  // A saved meeting with its lines and the gaps between them.
  {
    MeetingDetail d;
    d.row = meeting;
    const char* lines[] = {"Right, shall we start with the release?", "The build went up last night.",
                           "Then I'll write the release note.", "Could you send the changelog to support?",
                           "Yes, after lunch."};
    // Even indexes are Ann on the microphone, odd ones Speaker 1 on the loopback track. Ids count
    // from 1 while times count from 0: the third line, i = 2, is m1:3 and runs from 42,000 to
    // 48,000 ms.
    for (std::size_t i = 0; i < std::size(lines); ++i) {
      UtteranceView u;
      u.id = fmt::format("m1:{}", i + 1);
      u.track = i % 2 ? TrackKind::Loopback : TrackKind::Microphone;
      u.at_ms = i * 21'000;
      u.duration_ms = 6'000;
      u.label = i % 2 ? "Speaker 1" : "Ann";
      u.text = lines[i];
      d.utterances.push_back(u);
    }
    // Lies between two lines: the gap runs from 50,000 to 53,000 ms, after the third line ends at
    // 48,000 and before the fourth starts at 63,000.
    d.gaps.push_back(GapView{TrackKind::Loopback, GapKind::CaptureLoss, 50'000, 3'000, GapRepair::Repaired});
    d.tag_limit = 8;
    d.context = MeetingContextView{"", false, 100, 600};
    out.emplace_back("meeting_detail", record_text(d));
  }

  // A live meeting's events, as the recorder hears them.
  {
    MeetingPhaseEvent phase;
    phase.meeting_id = "A";
    phase.phase = MeetingViewPhase::Recording;
    phase.live = true;
    phase.elapsed_ms = 5'000;
    out.emplace_back("meeting_phase_event", record_text(phase));
    UtteranceView u;
    u.id = "A:1";
    u.track = TrackKind::Loopback;
    u.duration_ms = 900;
    u.label = "Speaker 1";
    // A line still being heard, so its text below stops in mid-word.
    u.partial = true;
    u.text = "Good morn";
    // The same event type wraps a line here and a gap below, so each form has its own file for the
    // interface to parse.
    out.emplace_back("meeting_transcript_utterance", record_text(MeetingTranscriptEvent::of(u)));
    out.emplace_back("meeting_transcript_gap",
                     record_text(MeetingTranscriptEvent::of(GapView{TrackKind::Microphone, GapKind::CaptureLoss, 4'000, 1'000, GapRepair::Pending})));
    SpeakerView speaker;
    speaker.local_id = 1;
    speaker.label = "Speaker 1";
    speaker.turns = 1;
    out.emplace_back("meeting_speaker_event", record_text(speaker));
    MeetingEndedEvent ended;
    ended.meeting_id = "A";
    ended.banner = "The meeting ended.";
    ended.store_settled = true;
    ended.duration_ms = 9'000;
    ended.utterance_count = 1;
    ended.gap_count = 1;
    ended.stale_partial_ids = {"A:2"};
    out.emplace_back("meeting_ended_event", record_text(ended));
  }

  using overlay::DictationStatePayload;
  // Two states of the one payload type, each in its own file: recording with a notice nested in
  // it, and failed without one.
  out.emplace_back("dictation_state_recording",
                   record_text(DictationStatePayload::recording(1000, true, overlay::NoSoundNotice{overlay::NoSoundReason::NoSignal, 5000, 7, true})));
  out.emplace_back("dictation_state_failed", record_text(DictationStatePayload::failed(true)));
  return out;
}

TEST(InterfaceGolden, RecordsMatchTheInterfaceFiles) {
  // Only the variable's presence counts, so VELTO_WRITE_GOLDEN=0 writes as well. A writing run
  // compares nothing; a second run without the variable does the check.
  const bool write = std::getenv("VELTO_WRITE_GOLDEN") != nullptr;
  for (const auto& [name, text] : golden_records()) {
    const fs::path file = golden_folder() / (name + ".json");
    if (write) {
      // Binary mode keeps the line break as one byte on every platform, matching the binary read
      // below. The temporary stream closes the file at the end of this statement. The golden
      // folder has to exist already, since opening a stream creates the file but no folders.
      std::ofstream(file, std::ios::binary | std::ios::trunc) << text << "\n";
      continue;
    }
    std::ifstream in(file, std::ios::binary);
    // Ends the test at the first missing file, while a mismatch below only records a failure and
    // goes on, so one run can list several drifted records.
    ASSERT_TRUE(in) << file << " is missing; run with VELTO_WRITE_GOLDEN=1";
    std::stringstream s;
    s << in.rdbuf();
    // The line break added when writing is part of the comparison, so a golden file saved by hand
    // without it fails.
    EXPECT_EQ(s.str(), text + "\n") << name << " changed: update the interface's types, then its golden file";
  }
}

}  // namespace
}  // namespace velto_app_lib::records
