#pragma once
// Scheduling priority of the calling thread (its nice value). Raising it above normal
// needs a privilege most desktop users lack; the caller decides what a refusal means.
#include <expected>
#include <string>

namespace velto_platform::audio {

enum class ThreadPriority { AboveNormal, BelowNormal };

// Sets the calling thread's priority; the error is the system's text.
std::expected<void, std::string> set_current_thread_priority(ThreadPriority priority);

}  // namespace velto_platform::audio
