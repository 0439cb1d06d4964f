/*
 * Builds a throwaway runtime folder with a pin taken from its own contents, and checks processes
 * without collecting their exit status. The constructor fills the folder, pins it and makes a
 * launch plan, then sets up the spawner, verifier and manual clock that runtimes made from the
 * fixture receive. A test therefore moves the runtime's deadlines by advancing that clock.
 */
#include "velto_core/llm/local_runtime/supervisor_test_support.hpp"

#include <sys/wait.h>

#include <fstream>

#include "velto_core/llm/local_runtime/runtime_check.hpp"
#include "velto_core/llm/local_runtime/supervisor.hpp"
#include "velto_platform/child_process/linux_child_process.hpp"

namespace velto_core::llm::local_runtime::testing {

std::string manifest_of(const fs::path& folder) {
  const auto tree = velto_runtime_asset::collect_runtime_tree(folder);
  std::string manifest;
  for (const auto& e : *tree) manifest += "f " + e.value + " " + e.path + "\n";
  return manifest;
}

Runtime::Runtime(const std::string& mode, bool tamper) {
  folder_ = dir_.path() / "llama-runtime";
  fs::create_directories(folder_);
  fs::copy_file(VELTO_STANDIN_SERVER, folder_ / "llama-server");
  if (!mode.empty()) std::ofstream(folder_ / "standin.mode") << mode;
  // The pin is taken after the mode file is written and before the tampering, so standin.mode
  // belongs to the accepted tree and extra.so does not.
  pin_ = *velto_runtime_asset::runtime_pin_from_manifest(manifest_of(folder_), "b11382");
  if (tamper) std::ofstream(folder_ / "extra.so") << "x";
  std::ofstream(dir_.path() / "model.gguf") << "GGUF";
  velto_core::llm::LocalModelEntry entry;
  entry.model_id = "glimra-0-8b-q4-k-m";
  plan_ = lr::sidecar_launch_settings(entry, folder_ / "llama-server", dir_.path() / "model.gguf", lr::LocalBackend::Cpu,
                                      lr::ContextTier::Ctx4k, 2);
  services_.processes = velto_platform::child_process::linux_process_spawner();
  services_.verify = lr::runtime_verifier(pin_);
  services_.clock = &clock_;
}

std::shared_ptr<lr::LocalRuntime> Runtime::runtime(std::optional<std::chrono::nanoseconds> idle) {
  return lr::local_runtime_new(state(), idle, services_);
}

bool alive(std::uint32_t pid) {
  siginfo_t info{};
  // WNOWAIT leaves the exit status for the owner's later wait. With WNOHANG a child that still
  // runs gives a return of 0 and si_pid 0; a process that is not our child makes the call fail and
  // falls through to /proc.
  if (::waitid(P_PID, pid, &info, WEXITED | WNOHANG | WNOWAIT) == 0) return info.si_pid == 0;
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text;
  if (!std::getline(stat, text)) return false;
  // The command name may itself contain spaces or ')', so the state letter is taken two characters
  // after the last ')': in "12 (a) b) S 1" it is S.
  const auto close = text.rfind(')');
  return close != std::string::npos && close + 2 < text.size() && text[close + 2] != 'Z';
}

void wait_gone(std::uint32_t pid) {
  using namespace std::chrono_literals;
  // Gives up silently after about 5 s (500 pauses of 10 ms), so a caller that must be certain
  // checks alive() afterwards.
  for (int i = 0; i < 500 && alive(pid); ++i) std::this_thread::sleep_for(10ms);
}

}  // namespace velto_core::llm::local_runtime::testing
