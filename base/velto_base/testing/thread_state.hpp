#pragma once
// For tests only: what the kernel says a thread of this process is doing, so that a test can
// tell that another thread has blocked (on a lock, a wait or a sleep) without sleeping itself.
#include <unistd.h>

#include <fstream>
#include <string>

#include <fmt/format.h>

namespace velto_base::testing {

// The thread's run state from /proc ('R' running or runnable, 'S' asleep or blocked, 'D' in
// disk I/O, …); 0 once it has ended.
inline char thread_state(pid_t tid) {
  std::ifstream stat(fmt::format("/proc/self/task/{}/stat", tid));
  std::string line;
  if (!std::getline(stat, line)) return 0;
  const auto close = line.rfind(')');
  if (close == std::string::npos || close + 2 >= line.size()) return 0;
  return line[close + 2];
}

}  // namespace velto_base::testing
