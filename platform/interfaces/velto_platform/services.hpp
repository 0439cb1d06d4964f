#pragma once
// The operating-system services the core works through. The program fills this record with
// the Linux backends; tests fill it with fakes.
#include <memory>

#include "velto_platform/audio/audio_host.hpp"
#include "velto_platform/child_process/child_process.hpp"
#include "velto_platform/process/process_info.hpp"
#include "velto_platform/secret/secret_store.hpp"

namespace velto_platform {

struct Services {
  std::shared_ptr<audio::AudioHost> audio;
  std::shared_ptr<secret::SecretStore> secrets;
  std::shared_ptr<process::ProcessInfo> processes;
  std::shared_ptr<child_process::ProcessSpawner> children;
};

}  // namespace velto_platform
