/*
 * Keeps shortcuts in one list keyed by id, which write updates and read searches; both hold the
 * public mutex, which a test also takes to reach the fields directly.
 */
#pragma once
// A desktop's custom shortcuts kept in memory: what was written reads back, and the user's own
// shortcuts a test put there stay.
#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "velto_base/sync/mutex.hpp"
#include "velto_platform/desktop/custom_shortcuts.hpp"

namespace velto_platform::desktop {

class FakeCustomShortcuts final : public CustomShortcuts {
 public:
  [[nodiscard]] std::expected<std::vector<CustomShortcut>, std::string> read(const std::vector<std::string>& ids) override {
    velto_base::sync::LockGuard lock(mutex);
    std::vector<CustomShortcut> out;
    for (const auto& id : ids) {
      auto it = std::ranges::find_if(kept, [&](const CustomShortcut& c) { return c.id == id; });
      // Results follow the order of the ids asked for, and an id that is not kept is skipped
      // without an error.
      if (it != kept.end()) out.push_back(*it);
    }
    return out;
  }
  [[nodiscard]] std::expected<void, std::string> write(const std::vector<CustomShortcut>& shortcuts) override {
    velto_base::sync::LockGuard lock(mutex);
    // Checked before any change, so a failed write leaves the list as it was. Reads ignore this
    // error.
    if (fail) return std::unexpected(*fail);
    for (const auto& c : shortcuts) {
      auto it = std::ranges::find_if(kept, [&](const CustomShortcut& k) { return k.id == c.id; });
      if (it == kept.end()) {
        kept.push_back(c);
      } else {
        *it = c;
      }
    }
    return {};
  }
  velto_base::sync::Mutex mutex;
  std::vector<CustomShortcut> kept VELTO_GUARDED_BY(mutex);
  std::optional<std::string> fail VELTO_GUARDED_BY(mutex);
};

}  // namespace velto_platform::desktop
