#pragma once
// The process-wide count of dictations in flight, which the crash side reads, and the
// optional channel that is woken after every change of it.
#include <atomic>
#include <cstdint>
#include <optional>

#include "velto_base/thread/channel.hpp"

namespace velto_core::crash_report {

std::atomic<std::int64_t>& active_dictation_count();
// Installs (or removes, with an empty sender) the wake-up channel.
void install_activity_channel(std::optional<velto_base::thread::Sender<std::uint8_t>> sender);
// Sends one wake-up when a channel is installed.
void wake_activity_channel();

}  // namespace velto_core::crash_report
