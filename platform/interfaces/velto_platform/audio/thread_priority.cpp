#include "velto_platform/audio/thread_priority.hpp"

#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace velto_platform::audio {

std::expected<void, std::string> set_current_thread_priority(ThreadPriority priority) {
  // On Linux a thread has its own nice value; -5 and +5 are the nearest to Windows'
  // above-normal and below-normal steps.
  const int nice = priority == ThreadPriority::AboveNormal ? -5 : 5;
  const auto tid = static_cast<id_t>(::syscall(SYS_gettid));
  if (::setpriority(PRIO_PROCESS, tid, nice) != 0) {
    const int err = errno;
    return std::unexpected(std::string(std::strerror(err)) + " (errno " + std::to_string(err) + ")");
  }
  return {};
}

}  // namespace velto_platform::audio
