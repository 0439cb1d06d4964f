/*
 * Keeps the addresses in call order, duplicates included, and reports success for each one without
 * opening anything. Readers of the list take the public mutex, as open_url does.
 */
#pragma once
// Remembers every address it was asked to open.
#include <string>
#include <string_view>
#include <vector>

#include "velto_base/sync/mutex.hpp"
#include "velto_platform/desktop/desktop_facts.hpp"

namespace velto_platform::desktop {

class FakeOpener final : public Opener {
 public:
  [[nodiscard]] std::expected<void, std::string> open_url(std::string_view url) override {
    velto_base::sync::LockGuard lock(mutex);
    opened.emplace_back(url);
    return {};
  }
  velto_base::sync::Mutex mutex;
  std::vector<std::string> opened VELTO_GUARDED_BY(mutex);
};

}  // namespace velto_platform::desktop
