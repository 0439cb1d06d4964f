/*
 * Holds an atomic count and a separate, mutex-guarded channel; changing the count wakes nobody
 * unless wake_activity_channel is called as well.
 */
#include "velto_core/crash_report/dictation_activity.hpp"

#include <mutex>

namespace velto_core::crash_report {

namespace {
std::mutex g_mu;
std::optional<velto_base::thread::Sender<std::uint8_t>> g_channel;  // guarded by g_mu
}  // namespace

std::atomic<std::int64_t>& active_dictation_count() {
  static std::atomic<std::int64_t> count{0};
  return count;
}

void install_activity_channel(std::optional<velto_base::thread::Sender<std::uint8_t>> sender) {
  std::lock_guard lock(g_mu);
  g_channel = std::move(sender);
}

void wake_activity_channel() {
  std::lock_guard lock(g_mu);
  // The result is dropped, so a wake-up that could not be sent goes unreported.
  if (g_channel) (void)g_channel->try_send(1);
}

}  // namespace velto_core::crash_report
