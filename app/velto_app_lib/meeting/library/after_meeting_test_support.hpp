#pragma once
// The fixture of the work after a meeting: the library fixture's real store, with the program's
// side of the meeting host standing in (trace sink, key store over a fake secret store, memory,
// and what the tray and the notices are told), the settings in a temporary folder and,
// where a notes pass should reach a model, the stand-in model server as the user's own server.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "velto_app_lib/meeting/state/host.hpp"
#include "velto_app_lib/meeting/library/library_test_support.hpp"
#include "velto_app_lib/meeting/library/standin_server_test_support.hpp"
#include "velto_core/telemetry/trace_sink.hpp"

namespace velto_core::keystore {
class KeyStore;
}

namespace velto_app_lib::meeting::library::testing {

class RecordingTraceSink final : public velto_core::telemetry::TraceSink {
 public:
  void record_dictation(velto_core::trace::DictationTrace) override {}
  void record_meeting(const velto_core::trace::MeetingTrace& trace) override;
  void record_notes(const velto_core::trace::MeetingNotesReport& report) override;
  void record_crash(const velto_core::crash_report::CrashTrace&) override {}
  void record_calendar_signal(const velto_core::telemetry::CalendarSignal& signal) override;
  void record_usage_signal(const velto_core::telemetry::UsageSignal& signal) override;
  void record_speed_check(const velto_core::telemetry::SpeedCheckReport&) override {}

  std::size_t meetings();
  std::size_t notes();
  std::vector<velto_core::telemetry::CalendarSignal> calendar();
  std::size_t usage();

 private:
  velto_base::sync::Mutex mu_;
  std::size_t meetings_ VELTO_GUARDED_BY(mu_) = 0;
  std::size_t notes_ VELTO_GUARDED_BY(mu_) = 0;
  std::vector<velto_core::telemetry::CalendarSignal> calendar_ VELTO_GUARDED_BY(mu_);
  std::size_t usage_ VELTO_GUARDED_BY(mu_) = 0;
};

class AfterMeetingFixture;

// The program's side of the meeting as the fixture's knobs set it.
class FixtureMeetingHost final : public meeting::MeetingHost, public meeting::MeetingPhaseObserver {
 public:
  explicit FixtureMeetingHost(AfterMeetingFixture& fx) : fx_(fx) {}
  std::optional<velto_core::telemetry::SharedTraceSink> trace_sink() override;
  std::shared_ptr<const velto_core::keystore::KeyStore> key_store() override;
  std::optional<std::uint32_t> ram_gb() override;
  bool recording_active() override;
  std::optional<meeting::NotesServices> notes() override;
  bool recovers() override;
  void evict_resident() override {}
  bool standalone_streaming() override { return false; }
  bool dictation_in_progress() override { return false; }
  bool wiping() override { return false; }
  std::shared_ptr<velto_core::meeting::recover::MeetingModelSource> meeting_model() override { return nullptr; }
  std::expected<velto_core::meeting::recover::SpeakerLaneSetup, std::string> speaker_lane() override {
    return std::unexpected(std::string("no speaker models in this test"));
  }
  void meeting_started(std::uint64_t) override {}
  void meeting_activity(meeting::MeetingActivity activity, std::optional<std::uint8_t> percent, std::uint64_t) override;
  void meeting_warning(std::string_view, std::string_view) override {}
  void meeting_ended(bool) override {}
  void meeting_notice(std::string_view title, std::string_view body, std::string_view notice_id) override;
  void notes_ended() override {}

 private:
  AfterMeetingFixture& fx_;
};

class AfterMeetingFixture : public LibraryFixture {
 protected:
  AfterMeetingFixture();
  ~AfterMeetingFixture() override;

  // A complete meeting with a short transcript, its notes not run yet.
  std::string add_finished_meeting(std::uint64_t n);
  // Notes go to the stand-in as the user's own server (its key in the key store).
  void notes_to_standin(const StandinProcess& server);
  // Waits (at most a minute) until the condition holds.
  static bool eventually(const std::function<bool()>& condition);
  // Waits until no notes pass holds the job's slot.
  void wait_notes_idle();
  // The "meeting-phase" payloads emitted so far.
  std::vector<std::string> phase_events();

  std::shared_ptr<RecordingTraceSink> sink = std::make_shared<RecordingTraceSink>();
  std::shared_ptr<velto_core::keystore::KeyStore> keys;
  // What the fakes saw.
  velto_base::sync::Mutex seen_mu;
  std::vector<std::string> notices VELTO_GUARDED_BY(seen_mu);
  std::vector<std::pair<meeting::MeetingActivity, std::optional<std::uint8_t>>> tray VELTO_GUARDED_BY(seen_mu);
  bool dictation_side = true;
  bool recording = false;
  std::optional<std::uint32_t> ram_gb = 16;
  std::shared_ptr<FixtureMeetingHost> host = std::make_shared<FixtureMeetingHost>(*this);

 private:
  friend class FixtureMeetingHost;
};

}  // namespace velto_app_lib::meeting::library::testing
