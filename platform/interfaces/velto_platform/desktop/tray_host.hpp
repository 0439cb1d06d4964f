#pragma once
// The tray icon with its menu. Items are made once, named by id, and later inserted into or
// removed from the menu by position; a separator is an item without text.
#include <cstddef>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "velto_platform/desktop/image.hpp"

namespace velto_platform::desktop {

template <class T>
using TrayResult = std::expected<T, std::string>;

enum class TrayPointer : std::uint8_t { LeftUp, LeftDown, LeftDouble, RightUp, RightDown, Middle, Enter, Leave };

class TrayHost {
 public:
  virtual ~TrayHost() = default;
  [[nodiscard]] virtual TrayResult<void> create_item(std::string id, std::string text, bool enabled) = 0;
  [[nodiscard]] virtual TrayResult<void> create_separator(std::string id) = 0;
  [[nodiscard]] virtual TrayResult<void> insert(std::string_view id, std::size_t position) = 0;
  [[nodiscard]] virtual TrayResult<void> remove(std::string_view id) = 0;
  [[nodiscard]] virtual TrayResult<void> set_text(std::string_view id, std::string_view text) = 0;
  [[nodiscard]] virtual TrayResult<void> set_enabled(std::string_view id, bool enabled) = 0;
  // A small picture beside an item's text; null takes it away.
  [[nodiscard]] virtual TrayResult<void> set_item_icon(std::string_view id, const RgbaImage* image) = 0;
  // Makes the tray icon itself; menu clicks come back with the item's id.
  [[nodiscard]] virtual TrayResult<void> build(std::string icon_id, const RgbaImage& image, std::string tooltip,
                                               std::function<void(std::string_view item_id)> on_menu,
                                               std::function<void(TrayPointer)> on_pointer) = 0;
  [[nodiscard]] virtual TrayResult<void> set_icon(const RgbaImage& image) = 0;
  [[nodiscard]] virtual TrayResult<void> set_tooltip(std::string_view text) = 0;
};

// libayatana-appindicator3 (StatusNotifierItem); the icon pictures go as PNG files into
// `icon_dir`, a private folder. Call on the GTK main thread.
std::unique_ptr<TrayHost> appindicator_tray(std::string app_id, std::string icon_dir);

// The menu in memory, with failure injection by operation and id ("insert:pause").
class FakeTrayHost final : public TrayHost {
 public:
  [[nodiscard]] TrayResult<void> create_item(std::string id, std::string text, bool enabled) override;
  [[nodiscard]] TrayResult<void> create_separator(std::string id) override;
  [[nodiscard]] TrayResult<void> insert(std::string_view id, std::size_t position) override;
  [[nodiscard]] TrayResult<void> remove(std::string_view id) override;
  [[nodiscard]] TrayResult<void> set_text(std::string_view id, std::string_view text) override;
  [[nodiscard]] TrayResult<void> set_enabled(std::string_view id, bool enabled) override;
  [[nodiscard]] TrayResult<void> set_item_icon(std::string_view id, const RgbaImage* image) override;
  [[nodiscard]] TrayResult<void> build(std::string icon_id, const RgbaImage& image, std::string tooltip,
                                       std::function<void(std::string_view item_id)> on_menu,
                                       std::function<void(TrayPointer)> on_pointer) override;
  [[nodiscard]] TrayResult<void> set_icon(const RgbaImage& image) override;
  [[nodiscard]] TrayResult<void> set_tooltip(std::string_view text) override;

  struct Item {
    std::string text;
    bool enabled = true;
    bool separator = false;
    std::optional<RgbaImage> icon;
  };
  std::map<std::string, Item, std::less<>> items;
  std::vector<std::string> menu;  // ids in menu order
  std::optional<std::string> icon_id;
  std::optional<RgbaImage> icon;
  std::optional<std::string> tooltip;
  std::function<void(std::string_view)> on_menu;
  std::function<void(TrayPointer)> on_pointer;
  std::vector<std::string> failing;
  // Every change made, as "op:id" ("set_text:status", "set_icon", …).
  std::vector<std::string> calls;

  // Texts of the menu in order, separators as "-".
  std::vector<std::string> menu_texts() const;

 private:
  [[nodiscard]] TrayResult<void> record(std::string op);
};

}  // namespace velto_platform::desktop
