#pragma once
// The dictation side as the shell sees it: whether a dictation records, the halt flag set by
// the removal of all data, and the trace sink. The hotkey driver arrives with its own issue;
// until then start-up builds only this state, with the log trace sink.
#include <atomic>
#include <expected>
#include <memory>
#include <mutex>
#include <string>

#include "velto_core/telemetry/trace_sink.hpp"

namespace velto_app_lib::shell {
class App;
}

namespace velto_app_lib::hotkey {

struct HotkeyState {
  std::mutex dictation_lock;
  bool dictating = false;  // guarded by dictation_lock
  std::shared_ptr<std::atomic<bool>> halt = std::make_shared<std::atomic<bool>>(false);
  std::mutex sink_lock;
  velto_core::telemetry::SharedTraceSink trace_sink;  // guarded by sink_lock

  velto_core::telemetry::SharedTraceSink sink() {
    std::lock_guard lock(sink_lock);
    return trace_sink;
  }

  static std::expected<std::shared_ptr<HotkeyState>, std::string> init(shell::App& app);
};

struct LevelMonitorState {
  std::mutex lock;
  bool running = false;  // guarded by lock
};

// Takes the running diagnostics level monitor out of its slot; whether one ran.
bool take_level_monitor(shell::App& app);

// Non-zero while a dictation captures.
std::atomic<std::uint32_t>& live_capture_active();

}  // namespace velto_app_lib::hotkey
