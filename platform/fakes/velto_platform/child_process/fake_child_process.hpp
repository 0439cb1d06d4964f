#pragma once
// For tests: a spawner that starts nothing. Children follow a script, and the spawns and
// kills asked for are recorded.
#include <map>

#include "velto_base/sync/mutex.hpp"
#include "velto_platform/child_process/child_process.hpp"

namespace velto_platform::child_process {

class FakeProcessSpawner final : public ProcessSpawner {
 public:
  struct Script {
    std::optional<std::string> spawn_error;
    std::optional<int> exit_status;  // the child has already ended with this status
  };

  void set_script(Script script);
  // The executable that `pid` runs, for kill_if_running; pids not listed are gone.
  void set_running(std::uint32_t pid, std::filesystem::path executable);

  [[nodiscard]] std::expected<std::unique_ptr<ChildProcess>, std::string> spawn(const SpawnSpec& spec) override;
  ReapOutcome kill_if_running(std::uint32_t pid, const std::filesystem::path& executable) override;

  std::vector<SpawnSpec> spawns() const;
  std::vector<std::uint32_t> killed() const;

 private:
  mutable velto_base::sync::Mutex mutex_;
  Script script_ VELTO_GUARDED_BY(mutex_);
  std::map<std::uint32_t, std::filesystem::path> running_ VELTO_GUARDED_BY(mutex_);
  std::vector<SpawnSpec> spawns_ VELTO_GUARDED_BY(mutex_);
  std::vector<std::uint32_t> killed_ VELTO_GUARDED_BY(mutex_);
  std::uint32_t next_pid_ VELTO_GUARDED_BY(mutex_) = 40000;
};

}  // namespace velto_platform::child_process
