#pragma once
// Which shell operations the web content of each window may call. The program's own commands
// are not subject to grants; every shell operation is refused unless a grant names it.
#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The declarations only: the sources that build or read scopes include the JSON library.
#include <nlohmann/json_fwd.hpp>

namespace velto_app_lib::context {

using ScopeValue = nlohmann::json;

struct ServicePermission {
  std::string identifier;
  std::vector<std::string> allowed_operations;
  std::vector<std::string> denied_operations;
  std::optional<std::vector<ScopeValue>> allowed_scope;
  std::optional<std::vector<ScopeValue>> denied_scope;
};

struct ServiceManifest {
  std::string default_set_identifier = "default";
  std::vector<std::string> default_members;
  std::map<std::string, ServicePermission> permissions;  // ascending byte order
};

enum class ExecutionContext : std::uint8_t { Local, Remote };

struct OperationGrant {
  ExecutionContext context = ExecutionContext::Local;
  std::string remote_url_pattern;  // Remote only
  std::vector<std::string> window_patterns;
  std::vector<std::string> webview_patterns;
  std::optional<std::uint64_t> scope;
};

struct GrantScope {
  std::vector<ScopeValue> allow;
  std::vector<ScopeValue> deny;
};

struct AccessGrants {
  // Keyed "plugin:<service>|<operation>".
  std::map<std::string, std::vector<OperationGrant>, std::less<>> allowed;
  std::map<std::string, std::vector<OperationGrant>, std::less<>> denied;
  std::map<std::uint64_t, GrantScope> scopes;
  std::map<std::string, GrantScope, std::less<>> service_scopes;
  bool check_own_commands = false;
};

// The operation keys of the grants in force.
inline constexpr std::string_view kEventListen = "plugin:event|listen";
inline constexpr std::string_view kEventUnlisten = "plugin:event|unlisten";
inline constexpr std::string_view kOpenUrl = "plugin:opener|open_url";

// Settings of the product: the two addresses the main window may open.
inline constexpr std::string_view kDownloadPage = "https://updates.velto.ai/download";
inline constexpr std::string_view kSupportAddress = "mailto:support@velto.ai";

std::map<std::string, ServiceManifest> service_manifests();
AccessGrants access_grants();

// Whether a call names a shell operation rather than one of the program's own commands.
bool is_shell_operation(std::string_view name);

// Where a call comes from: the calling window's label and whether its page is our own.
struct Caller {
  std::string window_label;
  ExecutionContext origin = ExecutionContext::Local;
  std::string url;
};

// The scopes handed to a permitted operation, or "Command {} not allowed by ACL".
[[nodiscard]] std::expected<std::vector<GrantScope>, std::string> authorize(const AccessGrants& grants, std::string_view operation,
                                                                            const Caller& caller);

// The opener's check of a URL against its scopes: opens only when an allow entry matches the
// whole text and no deny entry does; else "Not allowed to open url {}{}".
[[nodiscard]] std::expected<void, std::string> check_open_url(const std::vector<GrantScope>& scopes, std::string_view url,
                                                              std::optional<std::string_view> with_app = std::nullopt);

// Window label patterns: "*", "?" and bracket classes.
bool label_pattern_matches(std::string_view pattern, std::string_view label);

}  // namespace velto_app_lib::context
