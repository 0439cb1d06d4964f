#include "velto_app_lib/shell/process_state.hpp"

namespace velto_app_lib::shell {

void LlmPreemption::signal() {
  {
    std::lock_guard lock(mutex_);
    ++generation_;
  }
  changed_.notify_all();
}

std::uint64_t LlmPreemption::generation() const {
  std::lock_guard lock(mutex_);
  return generation_;
}

bool LlmPreemption::wait(std::uint64_t seen, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, timeout, [&] { return generation_ != seen; });
}

}  // namespace velto_app_lib::shell
