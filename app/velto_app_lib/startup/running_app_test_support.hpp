#pragma once
// Helpers the tests of a started application share.
#include <gtest/gtest.h>

#include <atomic>
#include <variant>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "velto_app_lib/meeting/state/meeting_state.hpp"
#include "velto_app_lib/testing/fake_app.hpp"
#include "velto_base/sync/mutex.hpp"
#include "velto_core/telemetry/trace_sink.hpp"
#include "velto_platform/desktop/fake_window_shell.hpp"

namespace velto_app_lib::startup {

inline void write_file(const std::filesystem::path& p, std::string_view text) {
  std::filesystem::create_directories(p.parent_path());
  std::ofstream(p) << text;
}

// The payload of the last "app-navigate": background jobs emit their own events meanwhile.
inline std::string last_navigation(velto_platform::desktop::FakeWindowShell& shell) {
  velto_base::sync::LockGuard lock(shell.mutex);
  for (auto it = shell.emitted.rbegin(); it != shell.emitted.rend(); ++it) {
    if (it->first == "app-navigate") return it->second;
  }
  return {};
}

// A sink that counts the usage signals that reach it.
class CountingSink final : public velto_core::telemetry::TraceSink {
 public:
  void record_dictation(velto_core::trace::DictationTrace) override {}
  void record_meeting(const velto_core::trace::MeetingTrace&) override {}
  void record_notes(const velto_core::trace::MeetingNotesReport&) override {}
  void record_crash(const velto_core::crash_report::CrashTrace&) override {}
  void record_calendar_signal(const velto_core::telemetry::CalendarSignal&) override {}
  // The feature signals apart: start-up may also tell of a setup download a machine does not offer.
  void record_usage_signal(const velto_core::telemetry::UsageSignal& s) override {
    ++usage;
    if (std::holds_alternative<velto_core::telemetry::UsageSignal::Feature>(s.value)) ++features;
  }
  void record_speed_check(const velto_core::telemetry::SpeedCheckReport&) override {}
  std::atomic<int> usage{0};
  std::atomic<int> features{0};
};

// A started application.
struct Running : ::testing::Test {
  testing::FakeApp fx;
  std::vector<meeting::MeetingControlCode> sent;
  bool sealed = true;
  void SetUp() override;
  // A meeting in progress: its controls go to `sent`, and it reports `sealed` when stopped.
  void live();
};

}  // namespace velto_app_lib::startup
