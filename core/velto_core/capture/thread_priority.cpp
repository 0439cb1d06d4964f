/*
 * Changes the priority of the calling thread and logs either the new level or the refusal. Neither
 * function returns the outcome, so callers carry on the same way in both cases.
 */
#include "velto_core/capture/thread_priority.hpp"

#include "velto_base/logging/log.hpp"
#include "velto_platform/audio/thread_priority.hpp"

namespace velto_core::capture {

// Must be called from inside the thread it is meant for: thread_name only labels the log line and
// selects nothing.
void raise_worker_priority(std::string_view thread_name) {
  using velto_platform::audio::ThreadPriority;
  if (auto r = velto_platform::audio::set_current_thread_priority(ThreadPriority::AboveNormal); r) {
    velto_base::logging::info("velto_core::capture", "capture worker thread priority raised",
                  {{"thread", thread_name}, {"level", "THREAD_PRIORITY_ABOVE_NORMAL"}});
  } else {
    velto_base::logging::warn("velto_core::capture", "could not raise the capture worker thread's priority; it runs at normal priority",
                  {{"thread", thread_name}, {"err", r.error()}});
  }
}

void lower_background_priority(std::string_view thread_name) {
  using velto_platform::audio::ThreadPriority;
  // The result stays in scope in the else branch, which reads the error text from it.
  if (auto r = velto_platform::audio::set_current_thread_priority(ThreadPriority::BelowNormal); r) {
    velto_base::logging::info("velto_core::capture", "background thread priority lowered",
                  {{"thread", thread_name}, {"level", "THREAD_PRIORITY_BELOW_NORMAL"}});
  } else {
    velto_base::logging::warn("velto_core::capture", "could not lower a background thread's priority; it runs at normal priority",
                  {{"thread", thread_name}, {"err", r.error()}});
  }
}

}  // namespace velto_core::capture
