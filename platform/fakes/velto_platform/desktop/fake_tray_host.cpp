/*
 * A tray kept in memory, where each operation first passes through record, which logs it and may
 * make it fail before any state changes. Items and the menu are separate: creating an item only
 * registers it under its id, and insert then places that id in the menu. The menu and pointer
 * callbacks given to build are stored for a test to call.
 */
#include <algorithm>

#include "velto_platform/desktop/tray_host.hpp"

namespace velto_platform::desktop {

TrayResult<void> FakeTrayHost::record(std::string op) {
  // Looked up before the move below empties op. The call is logged even when it fails: with
  // "insert:quit" in the failing list, it appears in calls and the error reads "insert:quit
  // failed".
  bool fails = std::find(failing.begin(), failing.end(), op) != failing.end();
  calls.push_back(std::move(op));
  if (fails) return std::unexpected(calls.back() + " failed");
  return {};
}

TrayResult<void> FakeTrayHost::create_item(std::string id, std::string text, bool enabled) {
  if (auto r = record("create:" + id); !r) return r;
  items[id] = Item{std::move(text), enabled, false, std::nullopt};
  return {};
}

TrayResult<void> FakeTrayHost::create_separator(std::string id) {
  if (auto r = record("create:" + id); !r) return r;
  // Separators share the "create:" prefix with ordinary items, so a failure is scripted the same
  // way for both.
  items[id] = Item{"", true, true, std::nullopt};
  return {};
}

TrayResult<void> FakeTrayHost::insert(std::string_view id, std::size_t position) {
  if (auto r = record("insert:" + std::string(id)); !r) return r;
  if (!items.contains(id)) return std::unexpected("no such item");
  // A position past the end appends: position 9 in a menu of three puts the id at index 3. An id
  // inserted twice is listed twice.
  menu.insert(menu.begin() + static_cast<std::ptrdiff_t>(std::min(position, menu.size())), std::string(id));
  return {};
}

TrayResult<void> FakeTrayHost::remove(std::string_view id) {
  if (auto r = record("remove:" + std::string(id)); !r) return r;
  // Takes out every occurrence of the id from the menu but keeps the item itself, so it can be
  // inserted again. An id that is not in the menu still succeeds.
  std::erase(menu, std::string(id));
  return {};
}

TrayResult<void> FakeTrayHost::set_text(std::string_view id, std::string_view text) {
  if (auto r = record("set_text:" + std::string(id)); !r) return r;
  auto it = items.find(id);
  if (it == items.end()) return std::unexpected("no such item");
  it->second.text = text;
  return {};
}

TrayResult<void> FakeTrayHost::set_enabled(std::string_view id, bool enabled) {
  if (auto r = record("set_enabled:" + std::string(id)); !r) return r;
  auto it = items.find(id);
  if (it == items.end()) return std::unexpected("no such item");
  it->second.enabled = enabled;
  return {};
}

TrayResult<void> FakeTrayHost::set_item_icon(std::string_view id, const RgbaImage* image) {
  if (auto r = record("set_item_icon:" + std::string(id)); !r) return r;
  auto it = items.find(id);
  if (it == items.end()) return std::unexpected("no such item");
  // A null image clears the item's icon; otherwise the image is copied, so the caller's pointer is
  // not kept.
  it->second.icon = image ? std::optional<RgbaImage>(*image) : std::nullopt;
  return {};
}

TrayResult<void> FakeTrayHost::build(std::string id, const RgbaImage& image, std::string tip,
                                     std::function<void(std::string_view)> menu_cb,
                                     std::function<void(TrayPointer)> pointer_cb) {
  if (auto r = record("build"); !r) return r;
  icon_id = std::move(id);
  icon = image;
  tooltip = std::move(tip);
  on_menu = std::move(menu_cb);
  on_pointer = std::move(pointer_cb);
  return {};
}

TrayResult<void> FakeTrayHost::set_icon(const RgbaImage& image) {
  if (auto r = record("set_icon"); !r) return r;
  icon = image;
  return {};
}

TrayResult<void> FakeTrayHost::set_tooltip(std::string_view text) {
  if (auto r = record("set_tooltip"); !r) return r;
  tooltip = std::string(text);
  return {};
}

std::vector<std::string> FakeTrayHost::menu_texts() const {
  std::vector<std::string> out;
  for (const auto& id : menu) {
    // insert admits only ids found in items, and no operation here erases an item, so the lookup
    // finds each id that insert placed.
    auto it = items.find(id);
    out.push_back(it->second.separator ? "-" : it->second.text);
  }
  return out;
}

}  // namespace velto_platform::desktop
