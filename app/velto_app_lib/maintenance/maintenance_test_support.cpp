/*
 * Builds the fixture's real engine lifecycle and local runtime on one manual clock, and replaces
 * the meeting side with lambdas that write down their calls. Each test takes its inputs from here,
 * alters what it needs and runs a tick.
 */
#include "velto_app_lib/maintenance/maintenance_test_support.hpp"

#include "velto_app_lib/local_cleanup/local_cleanup_service.hpp"
#include "velto_app_lib/meeting/state/meeting_state.hpp"
#include "velto_app_lib/settings/app_state.hpp"
#include "velto_core/llm/local_runtime/supervisor.hpp"

namespace velto_app_lib::maintenance::testing {

using namespace std::chrono_literals;

// Members are built in the order the header declares them, so the clock, loader and folder exist
// before the lifecycle and runtime that are given them.
Ticks::Ticks()
    : lifecycle(velto_core::asr::asr_lifecycle_new(fake.loader(), std::nullopt, clock)),
      local(velto_core::llm::local_runtime::local_runtime_new(
          dir.path() / "local-llm", 20min, velto_core::llm::local_runtime::RuntimeServices{.clock = &clock})),
      app_state(std::make_shared<settings::AppState>()),
      job(std::make_shared<meeting::NotesJob>()) {}

Ticks::~Ticks() = default;

// The lambdas hold `this`, so the result must not outlive the fixture. Every call makes a new
// service around the same runtime.
MaintenanceInputs Ticks::inputs() {
  MaintenanceInputs in;
  in.app_state = app_state;
  in.asr_lifecycle = lifecycle;
  in.local_cleanup = std::make_shared<local_cleanup::LocalCleanupService>();
  in.local_cleanup->runtime = local;
  in.meetings.recover = [this] { calls.push_back("recover"); };
  in.meetings.idle_work_allowed = [this] { return allowed; };
  in.meetings.notes_job = [this]() -> std::expected<std::shared_ptr<meeting::NotesJob>, std::string> {
    calls.push_back("notes job");
    return job;
  };
  in.meetings.resume_notes = [this](meeting::NotesJob&) {
    calls.push_back("resume");
    // Hands the owed meeting out once and leaves `owed` empty.
    return std::exchange(owed, std::nullopt);
  };
  return in;
}

// A failed ASSERT here leaves only this function; the calling test runs on.
void Ticks::load(std::string_view model) {
  ASSERT_TRUE(velto_core::asr::ensure_loaded(*lifecycle, model, lifecycle->generation.load()));
}

bool Ticks::resident() { return velto_core::asr::resident_descriptor(*lifecycle).has_value(); }

std::optional<std::chrono::nanoseconds> Ticks::local_idle_period() {
  velto_base::sync::LockGuard lock(local->shared()->mutex);
  return local->shared()->state.idle_period;
}

}  // namespace velto_app_lib::maintenance::testing
