#pragma once
// What the meeting side's work after a meeting uses of the rest of the application: the
// program's trace sink, language-model services and recogniser, notices and the tray. Those
// parts sit above the meeting side, so start-up hands their services in here; tests hand in
// fakes. A service left empty is skipped.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>

#include "velto_app_lib/meeting/state/meeting_state.hpp"
#include "velto_core/llm/local_model.hpp"
#include "velto_core/llm/local_runtime/launch_plan.hpp"
#include "velto_core/llm/local_runtime/runtime_error.hpp"
#include "velto_core/meeting/notes/job.hpp"
#include "velto_core/meeting/notes/model_runner.hpp"
#include "velto_core/meeting/passes/slots.hpp"
#include "velto_core/meeting/recover/recover.hpp"
#include "velto_core/telemetry/trace_sink_fwd.hpp"

namespace velto_core::keystore {
class KeyStore;
}
namespace velto_core::llm {
class LlmGateway;
}

namespace velto_app_lib::meeting {

// The program's services the notes job needs.
struct NotesServices {
  std::shared_ptr<velto_core::llm::LlmGateway> gateway;
  std::shared_ptr<velto_core::meeting::notes::NotesRuntimeControl> local_runtime;  // may be none
  velto_core::telemetry::SharedTraceSink trace_sink;                               // may be none
  // The local model server that dictation cleanup runs on, as a notes pass waits for it; none
  // when this run has none.
  std::shared_ptr<velto_core::meeting::notes::NotesLocalRuntime> local_server;
  // The launch plan of a notes model on that server (its 16k context), or why there is none.
  std::function<std::expected<velto_core::llm::local_runtime::LaunchPlan, velto_core::llm::local_runtime::LocalFailureKind>(
      const velto_core::llm::LocalModelEntry&)>
      local_launch_plan;
};

// What a recovery run needs of the recogniser and the program's services.
struct RecoveryServices {
  std::function<void()> evict_resident;
  std::function<bool()> standalone_streaming;
  std::function<bool()> dictation_in_progress;
  std::function<bool()> wiping;
  std::function<void(std::string_view)> lower_priority;
  // None when the meeting speech model is not on disk; the pass then runs without it.
  std::function<std::shared_ptr<velto_core::meeting::recover::MeetingModelSource>()> meeting_model;
  velto_core::meeting::recover::SpeakerLane speaker_lane;
};

struct MeetingAppServices {
  // The program's trace sink in force; none when not handed in.
  std::function<std::optional<velto_core::telemetry::SharedTraceSink>()> trace_sink;
  // Shows a notice whose click opens the past meetings.
  std::function<void(std::string_view title, std::string_view body, std::string_view notice_id)> notice;
  // The tray's meeting status: 3 with notes being written (and how far), 0 idle.
  std::function<void(std::uint8_t code, std::optional<std::uint8_t> percent)> tray;
  // A dictation or a meeting records.
  std::function<bool()> recording_active;
  // Home's attention items may have changed (a notes pass ended).
  std::function<void()> attention_changed;
  // The key store under the application's name; none when this session has no credential store.
  std::function<std::shared_ptr<const velto_core::keystore::KeyStore>()> key_store;
  // The machine's memory in whole GiB, when known.
  std::function<std::optional<std::uint32_t>()> ram_gb;
  // None when not handed in.
  std::function<std::optional<NotesServices>()> notes;
  std::function<std::optional<RecoveryServices>()> recovery;
  // Kept from one recovery run to the next, and shared with the live meeting's claims.
  std::shared_ptr<velto_core::meeting::recover::RecoveryState> recovery_state =
      std::make_shared<velto_core::meeting::recover::RecoveryState>();
  std::shared_ptr<velto_core::meeting::passes::ExclusiveSlots> slots =
      std::make_shared<velto_core::meeting::passes::ExclusiveSlots>();
};

void set_meeting_app_services(MeetingState& state, std::shared_ptr<const MeetingAppServices> services);
// None before start-up gave them (or in a run without the meeting state).
std::shared_ptr<const MeetingAppServices> meeting_app_services(shell::App& app);

}  // namespace velto_app_lib::meeting
