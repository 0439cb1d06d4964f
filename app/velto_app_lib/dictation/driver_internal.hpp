#pragma once
// Shared by the driver's files: the no-sound tick period, the stalled-capture flag and the
// hold key's owned press.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <optional>

namespace velto_core::dictation {
struct HoldShared;
}

namespace velto_app_lib::dictation {

inline constexpr std::chrono::milliseconds kNoSoundTick{250};

// The press of the hold key that owns the dictation, if its own press does.
std::optional<std::uint64_t> owned_hold_session(velto_core::dictation::HoldShared& hold);

}  // namespace velto_app_lib::dictation
