#pragma once
// The maintenance ticks' fixture: the speech engine's lifecycle and a local model runtime on a
// manual clock, settings, and meetings that record what a tick asked of them. The bodies
// compile once, in maintenance_test_support.cpp.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "velto_app_lib/dictation/jobs_test_support.hpp"
#include "velto_app_lib/maintenance/maintenance.hpp"
#include "velto_base/logging/log.hpp"
#include "velto_base/testing/temp_dir.hpp"

namespace velto_core::llm::local_runtime {
class LocalRuntime;
}

namespace velto_app_lib::maintenance::testing {

struct Ticks : ::testing::Test {
  Ticks();
  ~Ticks() override;

  velto_base::clock::ManualClock clock;
  dictation::testing::FakeLoader fake;
  velto_base::testing::TempDir dir;
  std::shared_ptr<velto_core::asr::AsrLifecycle> lifecycle;
  std::shared_ptr<velto_core::llm::local_runtime::LocalRuntime> local;
  std::shared_ptr<settings::AppState> app_state;
  std::vector<std::string> calls;
  bool allowed = true;
  std::optional<std::string> owed;
  std::shared_ptr<meeting::NotesJob> job;
  velto_base::logging::CaptureSink logs;

  // Inputs over the members: the meetings' steps append to `calls`.
  MaintenanceInputs inputs();
  void load(std::string_view model);
  bool resident();
  std::optional<std::chrono::nanoseconds> local_idle_period();
};

}  // namespace velto_app_lib::maintenance::testing
