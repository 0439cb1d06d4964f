#pragma once
// Facts of the user's desktop: light or dark theme, the user's display name, opening links.
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velto_platform::desktop {

// The desktop portal's color-scheme, else GNOME's setting of it: true light, false dark,
// empty when it cannot be told.
std::optional<bool> apps_use_light_theme();

// The user's full name from the account database (GECOS), empty when not set.
std::optional<std::string> os_user_display_name();

class Opener {
 public:
  virtual ~Opener() = default;
  // Opens an address with the user's default handler.
  [[nodiscard]] virtual std::expected<void, std::string> open_url(std::string_view url) = 0;
};

std::unique_ptr<Opener> system_opener();

}  // namespace velto_platform::desktop
