#pragma once
// Shortcuts the user keeps in the desktop's own settings that run a command: GNOME's custom
// shortcuts, where the desktop gives programs no global shortcuts of their own.
#include <expected>
#include <string>
#include <vector>

namespace velto_platform::desktop {

struct CustomShortcut {
  std::string id;       // stable: "velto-dictate"
  std::string name;     // as the desktop's settings list it
  std::string command;  // the command line the desktop runs
  std::string binding;  // in the desktop's accelerator form: "<Shift><Control>space"
  friend bool operator==(const CustomShortcut&, const CustomShortcut&) = default;
};

class CustomShortcuts {
 public:
  virtual ~CustomShortcuts() = default;
  // Those of `ids` the desktop keeps now.
  [[nodiscard]] virtual std::expected<std::vector<CustomShortcut>, std::string> read(const std::vector<std::string>& ids) = 0;
  // Adds them, or changes them where they are there already; the user's other shortcuts stay.
  [[nodiscard]] virtual std::expected<void, std::string> write(const std::vector<CustomShortcut>& shortcuts) = 0;
};

}  // namespace velto_platform::desktop
