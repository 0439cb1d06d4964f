/*
 * Stores each notice with its activation callback and wakes threads waiting for it. A notice
 * refused through fail_with is not stored, so it never counts towards a wait.
 */
#include "velto_platform/desktop/fake_notifier.hpp"

#include <chrono>

namespace velto_platform::desktop {

std::expected<void, NoticeError> FakeNotifier::show(const OsNotice& notice, std::string_view app_id,
                                                    NoticeActivated on_activated) {
  velto_base::sync::LockGuard lock(mutex);
  if (fail_with) return std::unexpected(*fail_with);
  shown.push_back({notice, std::string(app_id), std::move(on_activated)});
  shown_cv_.notify_all();
  return {};
}

std::vector<OsNotice> FakeNotifier::wait_shown(std::size_t at_least) {
  velto_base::sync::UniqueLock lock(mutex);
  // Returns at once if enough notices are already there. After 30 seconds the list may be shorter
  // than asked for.
  shown_cv_.wait_for(lock.native(), std::chrono::seconds(30), [&]() VELTO_REQUIRES(mutex) { return shown.size() >= at_least; });
  std::vector<OsNotice> out;
  for (const auto& s : shown) out.push_back(s.notice);
  return out;
}

}  // namespace velto_platform::desktop
