#pragma once
// The fixed record the window shell gets at start: the program's identity, its two windows,
// the content security policy, the grants, the embedded interface files and the updater's
// settings. Built once, read-only afterwards.
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "velto_app_lib/context/access_grants.hpp"
#include "velto_app_lib/context/embedded_assets.hpp"
#include "velto_app_lib/context/identity.hpp"
#include "velto_platform/desktop/image.hpp"
#include "velto_platform/desktop/window_shell.hpp"

namespace velto_app_lib::context {

struct WindowDefinition {
  std::string label;
  bool create_at_start = false;
  std::string start_page = "index.html";
  std::optional<std::string> user_agent;
  bool drag_drop_handler = true;
  bool center = false;
  std::optional<double> x, y;
  double width = 800, height = 600;
  std::optional<double> min_width, min_height, max_width, max_height;
  bool resizable = true;
  bool maximizable = true;
  bool minimizable = true;
  bool closable = true;
  std::string title;
  bool fullscreen = false;
  bool focus = true;
  bool focusable = true;
  bool transparent = false;
  bool maximized = false;
  bool visible = true;
  bool decorations = true;
  bool always_on_bottom = false;
  bool always_on_top = false;
  bool visible_on_all_workspaces = false;
  bool content_protected = false;
  bool skip_taskbar = false;
  bool title_hidden = false;
  bool accept_first_mouse = false;
  bool shadow = true;
  bool incognito = false;
  bool zoom_hotkeys = false;
  bool browser_extensions = false;
  bool use_https_scheme = false;
  bool javascript_disabled = false;
  bool link_previews = true;
  bool autofill = true;
};

struct SemVer {
  std::uint64_t major = 0, minor = 0, patch = 0;
  friend bool operator==(const SemVer&, const SemVer&) = default;
};
std::optional<SemVer> parse_semver(std::string_view text);

struct PackageInfo {
  std::string name;
  SemVer version;
  std::string authors;
  std::string description;
  std::string internal_name;
};

struct SecurityPolicy {
  std::string csp;      // release builds
  std::string dev_csp;  // development builds
  std::vector<std::string> enabled_grant_sets;
  bool freeze_prototype = false;
};

struct BuildSettings {
  std::string frontend_dist = "../dist";
  std::string dev_url;
};

struct ApplicationConfig {
  // Out of line: only the source that fills `services` needs the JSON library.
  ApplicationConfig();
  ~ApplicationConfig();
  ApplicationConfig(const ApplicationConfig&);
  ApplicationConfig(ApplicationConfig&&);
  ApplicationConfig& operator=(const ApplicationConfig&);
  ApplicationConfig& operator=(ApplicationConfig&&);

  std::string product_name;
  std::string version;
  std::string identifier;
  std::vector<WindowDefinition> windows;
  SecurityPolicy security;
  BuildSettings build;
  std::vector<std::string> icon_files;
  // Settings of the shell's services by name; only "updater".
  std::map<std::string, nlohmann::json> services;
};

struct ApplicationContext {
  // Out of line: destroying the grants' scopes needs the JSON library.
  ApplicationContext();
  ~ApplicationContext();
  ApplicationContext(ApplicationContext&&);
  ApplicationContext& operator=(ApplicationContext&&);

  ApplicationConfig config;
  std::unique_ptr<EmbeddedAssetTable> assets;
  velto_platform::desktop::RgbaImage default_window_icon;
  PackageInfo package;
  std::map<std::string, ServiceManifest> manifests;
  AccessGrants grants;
};

// The eleven directives of the policy, with the development server's origins when `dev`.
std::string content_security_policy(bool dev);

ApplicationContext generated_context(EmbeddedAssetTable assets);

// The first definition with that label, compared byte for byte; null when there is none.
const WindowDefinition* find_window(const ApplicationContext& ctx, std::string_view label);

// What the window shell builds a window from.
velto_platform::desktop::WindowOptions window_options(const WindowDefinition& def,
                                                      const velto_platform::desktop::RgbaImage& icon);

}  // namespace velto_app_lib::context
