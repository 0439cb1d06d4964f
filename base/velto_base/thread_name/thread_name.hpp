#pragma once
// The calling thread's full "velto-…" name. Logging reads it and the thread helper sets it,
// so it sits below both; the OS only gets the first 15 bytes (the Linux limit).
#include <cstddef>
#include <string>
#include <string_view>

namespace velto_base::thread_name {

// Linux keeps at most this many bytes of a thread's name (plus the terminator).
inline constexpr std::size_t kOsThreadNameMax = 15;

// The full name of the calling thread: the name it was spawned with, the one given to
// set_current_thread_name, or else the OS name (empty when even that is unreadable).
std::string_view current_thread_name();

// Names a thread that was not started by spawn (the main thread, a pool's threads).
void set_current_thread_name(std::string_view name);

// `name` cut to the OS limit without splitting a UTF-8 sequence.
std::string os_thread_name(std::string_view name);

}  // namespace velto_base::thread_name
