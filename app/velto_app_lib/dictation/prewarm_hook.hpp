#pragma once
// The driver's prewarm hook apart from what the warm-up runs, for the files that only hold or
// call it.
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "velto_app_lib/dictation/engine_kind.hpp"

namespace velto_app_lib::settings {
struct AppState;
}
namespace velto_core::asr {
class AsrLifecycle;
}

namespace velto_app_lib::local_cleanup {
struct LocalCleanupService;
}

namespace velto_app_lib::dictation {


// The driver's prewarm hook: called on the driver thread at each dictation start; it only reads
// two settings, advances the generation and queues work.
class PrewarmHook {
 public:
  using SpawnBlocking = std::function<void(std::string, std::function<void()>)>;
  // `app_state` null: the settings are not available and no local prewarm starts.
  PrewarmHook(std::shared_ptr<settings::AppState> app_state, std::shared_ptr<velto_core::asr::AsrLifecycle> lifecycle,
              std::shared_ptr<local_cleanup::LocalCleanupService> local_cleanup, SpawnBlocking spawn_blocking);

  void prewarm_for_dictation(std::string_view model_id, EngineKind kind) const;
  void operator()(std::string_view model_id, EngineKind kind) const { prewarm_for_dictation(model_id, kind); }

 private:
  std::shared_ptr<settings::AppState> app_state_;
  std::shared_ptr<velto_core::asr::AsrLifecycle> lifecycle_;
  std::shared_ptr<local_cleanup::LocalCleanupService> local_cleanup_;
  SpawnBlocking spawn_blocking_;
};

}  // namespace velto_app_lib::dictation
