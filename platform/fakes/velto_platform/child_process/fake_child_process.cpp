/*
 * A process spawner for tests that starts no process: spawn records each request and hands out a
 * child whose fate comes from the current script. Kills by pid take a separate path, checked
 * against a table filled by set_running; spawn adds nothing to that table. One mutex guards the
 * spawner's state and each child has its own.
 */
#include "velto_platform/child_process/fake_child_process.hpp"

#include "velto_base/sync/mutex.hpp"

namespace velto_platform::child_process {
namespace {

class FakeChild final : public ChildProcess {
 public:
  FakeChild(std::uint32_t pid, std::optional<int> status) : pid_(pid), status_(status) {}
  std::uint32_t pid() const override { return pid_; }
  UniqueFd take_stdout() override { return {}; }
  UniqueFd take_stderr() override { return {}; }
  std::expected<std::optional<int>, std::string> try_wait() override {
    velto_base::sync::LockGuard lock(mutex_);
    return status_;
  }
  // The timeout is ignored: a child without a status reports still running at once, so no test
  // spends time here.
  std::expected<std::optional<int>, std::string> wait_for(std::chrono::milliseconds) override { return try_wait(); }
  std::expected<void, std::string> kill() override {
    velto_base::sync::LockGuard lock(mutex_);
    // 137 is the shell's code for death by signal 9. A child that already has a status keeps it.
    if (!status_) status_ = 128 + 9;
    return {};
  }

 private:
  const std::uint32_t pid_;
  velto_base::sync::Mutex mutex_;
  std::optional<int> status_ VELTO_GUARDED_BY(mutex_);
};

}  // namespace

void FakeProcessSpawner::set_script(Script script) {
  velto_base::sync::LockGuard lock(mutex_);
  script_ = std::move(script);
}

void FakeProcessSpawner::set_running(std::uint32_t pid, std::filesystem::path executable) {
  velto_base::sync::LockGuard lock(mutex_);
  running_[pid] = std::move(executable);
}

std::expected<std::unique_ptr<ChildProcess>, std::string> FakeProcessSpawner::spawn(const SpawnSpec& spec) {
  velto_base::sync::LockGuard lock(mutex_);
  spawns_.push_back(spec);
  // The request is recorded before this check, so refused spawns are listed too, but they use up
  // no pid.
  if (script_.spawn_error) return std::unexpected(*script_.spawn_error);
  return std::make_unique<FakeChild>(next_pid_++, script_.exit_status);
}

ReapOutcome FakeProcessSpawner::kill_if_running(std::uint32_t pid, const std::filesystem::path& executable) {
  velto_base::sync::LockGuard lock(mutex_);
  auto it = running_.find(pid);
  if (it == running_.end()) return ReapOutcome::Gone;
  // A pid now running something else is left alone and stays in the table. After a successful kill
  // the entry is erased, so a second call returns Gone.
  if (it->second != executable) return ReapOutcome::OtherExecutable;
  killed_.push_back(pid);
  running_.erase(it);
  return ReapOutcome::Killed;
}

std::vector<SpawnSpec> FakeProcessSpawner::spawns() const {
  velto_base::sync::LockGuard lock(mutex_);
  return spawns_;
}

std::vector<std::uint32_t> FakeProcessSpawner::killed() const {
  velto_base::sync::LockGuard lock(mutex_);
  return killed_;
}

}  // namespace velto_platform::child_process
