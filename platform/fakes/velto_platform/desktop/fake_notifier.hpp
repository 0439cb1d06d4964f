#pragma once
#include <condition_variable>
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "velto_base/sync/mutex.hpp"
#include "velto_platform/desktop/notifier.hpp"

namespace velto_platform::desktop {

// Remembers every notice; the test fires activations by hand.
class FakeNotifier final : public Notifier {
 public:
  [[nodiscard]] std::expected<void, NoticeError> show(const OsNotice& notice, std::string_view app_id,
                                                      NoticeActivated on_activated) override;
  struct Shown {
    OsNotice notice;
    std::string app_id;
    NoticeActivated on_activated;
  };
  // Waits for another thread's notices until `at_least` are shown (bounded only so that a broken
  // build ends); the notices shown by then.
  std::vector<OsNotice> wait_shown(std::size_t at_least);

  velto_base::sync::Mutex mutex;
  std::vector<Shown> shown VELTO_GUARDED_BY(mutex);
  std::optional<NoticeError> fail_with VELTO_GUARDED_BY(mutex);

 private:
  std::condition_variable shown_cv_;
};

}  // namespace velto_platform::desktop
