#pragma once
// Shared by the driver's files: the no-sound tick period and the stalled-capture flag.
#include <atomic>
#include <chrono>

namespace velto_app_lib::hotkey {

inline constexpr std::chrono::milliseconds kNoSoundTick{250};

// Set once a capture's stop timed out before any audio came: the microphone is stuck.
std::atomic<bool>& capture_stalled();

}  // namespace velto_app_lib::hotkey
