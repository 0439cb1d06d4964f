/*
 * Builds the record the window shell starts from and answers questions about it. generated_context
 * fills one ApplicationContext step by step, taking both policy texts from content_security_policy
 * and the package version from parse_semver. find_window then looks up a definition by label, and
 * window_options turns that definition and an icon into the platform's own options. The full JSON
 * header is included because the special members defaulted here need the complete type.
 */
#include "velto_app_lib/context/application_context.hpp"

#include <charconv>
#include <cstdlib>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

namespace velto_app_lib::context {

namespace {

// The updater's public key (base64 of a minisign public-key file): a build setting, with a
// placeholder of the right form that no release is signed with.
#ifdef VELTO_UPDATER_PUBLIC_KEY
constexpr std::string_view kUpdaterPublicKey = VELTO_UPDATER_PUBLIC_KEY;
#else
constexpr std::string_view kUpdaterPublicKey =
    "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXk6IEU4MTg1NTVBODZFMTNDMUEKUldSb25MTkl6YjMxVUJvQnJoVVMxNmc4TDFZ"
    "OGRkQWNiY1NmVzBVMzdYMVpJa1lDS3lXa2N4WWcK";
#endif

}  // namespace

std::optional<SemVer> parse_semver(std::string_view text) {
  SemVer v;
  std::uint64_t* parts[] = {&v.major, &v.minor, &v.patch};
  for (int i = 0; i < 3; ++i) {
    std::size_t end = i < 2 ? text.find('.') : text.size();
    // npos means a dot is missing, as in "2.10"; 0 means an empty part, as in "1..3" or "1.2.".
    if (end == std::string_view::npos || end == 0) return std::nullopt;
    std::string_view part = text.substr(0, end);
    // A lone "0" is valid, but "02" is not.
    if (part.size() > 1 && part[0] == '0') return std::nullopt;
    auto r = std::from_chars(part.data(), part.data() + part.size(), *parts[i]);
    // from_chars reports a value too large for 64 bits in ec, and stops early at a non-digit,
    // which only the ptr comparison reveals.
    if (r.ec != std::errc() || r.ptr != part.data() + part.size()) return std::nullopt;
    text.remove_prefix(i < 2 ? end + 1 : end);
  }
  return v;
}

// Joins the directives with "; " and no trailing separator. csp_with_hashes splits on that same
// text and looks for "script-src " and "style-src " at the start of a directive, so keep the
// separator and those names in step with it.
std::string content_security_policy(bool dev) {
  std::string connect = "connect-src 'self' ipc: http://ipc.localhost";
  if (dev) connect += " ws://localhost:1420 ws://localhost:1421";
  const std::string directives[] = {"default-src 'self'",
                                    "script-src 'self'",
                                    connect,
                                    "style-src 'self' 'unsafe-inline'",
                                    "style-src-attr 'unsafe-inline'",
                                    "img-src 'self'",
                                    "font-src 'self'",
                                    "object-src 'none'",
                                    "base-uri 'none'",
                                    "frame-src 'none'",
                                    "form-action 'none'"};
  std::string out;
  for (const auto& d : directives) {
    if (!out.empty()) out += "; ";
    out += d;
  }
  return out;
}

// Defaulted here, where nlohmann::json is complete; the header only forward-declares it, and the
// services map cannot be copied or destroyed with an incomplete value type.
ApplicationConfig::ApplicationConfig() = default;
ApplicationConfig::~ApplicationConfig() = default;
ApplicationConfig::ApplicationConfig(const ApplicationConfig&) = default;
ApplicationConfig::ApplicationConfig(ApplicationConfig&&) = default;
ApplicationConfig& ApplicationConfig::operator=(const ApplicationConfig&) = default;
ApplicationConfig& ApplicationConfig::operator=(ApplicationConfig&&) = default;

// Only moves are offered: the unique_ptr holding the assets rules out a copy.
ApplicationContext::ApplicationContext() = default;
ApplicationContext::~ApplicationContext() = default;
ApplicationContext::ApplicationContext(ApplicationContext&&) = default;
ApplicationContext& ApplicationContext::operator=(ApplicationContext&&) = default;

// Takes the table by value and moves it into the context, which becomes its owner.
ApplicationContext generated_context(EmbeddedAssetTable assets) {
  ApplicationContext ctx;
  ApplicationConfig& c = ctx.config;
  c.product_name = kProductName;
  c.version = kVersion;
  c.identifier = kIdentifier;

  // Both windows start with visible off, so neither appears until it is shown. Fields not set here
  // keep the defaults of WindowDefinition.
  WindowDefinition main;
  main.label = "main";
  main.center = true;
  main.width = 1180;
  main.height = 760;
  main.min_width = 1000;
  main.min_height = 640;
  main.title = "Velto";
  main.transparent = true;
  main.visible = false;
  c.windows.push_back(main);

  // focus and focusable are separate settings and both are off; window_options passes them on as
  // focus_on_show and focusable.
  WindowDefinition overlay;
  overlay.label = "overlay";
  overlay.width = 400;
  overlay.height = 140;
  overlay.resizable = false;
  overlay.title = "Velto";
  overlay.focus = false;
  overlay.focusable = false;
  overlay.transparent = true;
  overlay.visible = false;
  overlay.decorations = false;
  overlay.always_on_top = true;
  overlay.skip_taskbar = true;
  overlay.accept_first_mouse = true;
  overlay.shadow = false;
  c.windows.push_back(overlay);

  c.security.csp = content_security_policy(false);
  c.security.dev_csp = content_security_policy(true);
  c.security.enabled_grant_sets = {"overlay", "main", "main-macos"};
  c.build.dev_url = "http://localhost:1420/";
  c.icon_files = {"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png", "icons/icon.icns", "icons/icon.ico"};
  // No update service in the build: no endpoint, so no check ever leaves the machine.
  auto endpoints = nlohmann::json::array();
  // endpoints was made with json::array() because a default json is null; without a host the
  // stored value is then an empty array. In the format string four braces print two, so the
  // address keeps {{target}}, {{arch}} and {{current_version}} as literal text.
  if (!update_host().empty()) {
    endpoints.push_back(
        fmt::format("{}/stable/latest.json?target={{{{target}}}}&arch={{{{arch}}}}&from={{{{current_version}}}}", update_host()));
  }
  // A braced list of pairs that each begin with a string becomes a JSON object, so "windows" holds
  // {"installMode": "passive"}.
  c.services["updater"] = nlohmann::json{
      {"endpoints", std::move(endpoints)},
      {"pubkey", kUpdaterPublicKey},
      {"windows", {{"installMode", "passive"}}}};

  ctx.assets = std::make_unique<EmbeddedAssetTable>(std::move(assets));
  auto icon = window_icon_rgba();
  // The dimensions are fixed here and not checked against the data: 256 x 256 pixels of four bytes
  // need 262144 bytes.
  ctx.default_window_icon = {256, 256, std::vector<std::uint8_t>(icon.begin(), icon.end())};

  auto version = parse_semver(kVersion);
  // A kVersion with a suffix, such as "2.10.4-beta", would end the program here at start.
  if (!version) std::abort();  // a constant of the program
  ctx.package = PackageInfo{c.product_name, *version, "you",
                            "Dictation, meeting recording and assistant access, with speech recognised on this machine.",
                            "velto-app"};
  ctx.manifests = service_manifests();
  ctx.grants = access_grants();
  return ctx;
}

// The pointer refers into ctx.config.windows, so it must not outlive the context or a change to
// that vector.
const WindowDefinition* find_window(const ApplicationContext& ctx, std::string_view label) {
  for (const auto& w : ctx.config.windows) {
    if (w.label == label) return &w;
  }
  return nullptr;
}

// Copies field by field, so a new setting in WindowDefinition reaches the shell only once a line
// is added here.
velto_platform::desktop::WindowOptions window_options(const WindowDefinition& d,
                                                      const velto_platform::desktop::RgbaImage& icon) {
  velto_platform::desktop::WindowOptions o;
  o.label = d.label;
  o.start_page = d.start_page;
  o.title = d.title;
  o.width = d.width;
  o.height = d.height;
  o.min_width = d.min_width;
  o.min_height = d.min_height;
  o.centered = d.center;
  o.resizable = d.resizable;
  o.decorations = d.decorations;
  o.always_on_top = d.always_on_top;
  o.skip_taskbar = d.skip_taskbar;
  o.focusable = d.focusable;
  o.focus_on_show = d.focus;
  o.transparent = d.transparent;
  o.visible = d.visible;
  o.shadow = d.shadow;
  o.icon_rgba = icon.rgba;
  o.icon_width = icon.width;
  o.icon_height = icon.height;
  return o;
}

}  // namespace velto_app_lib::context
