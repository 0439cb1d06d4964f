#include "velto_platform/desktop/fake_notifier.hpp"

namespace velto_platform::desktop {

std::expected<void, NoticeError> FakeNotifier::show(const OsNotice& notice, std::string_view app_id,
                                                    NoticeActivated on_activated) {
  velto_base::sync::LockGuard lock(mutex);
  if (fail_with) return std::unexpected(*fail_with);
  shown.push_back({notice, std::string(app_id), std::move(on_activated)});
  return {};
}

}  // namespace velto_platform::desktop
