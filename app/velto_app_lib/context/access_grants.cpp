/*
 * Builds two separate tables, the permissions that exist for each shell service and the grants
 * that pages really hold, and decides calls by the grants alone. authorize matches the caller's
 * origin and window label against them and returns the scopes that apply. check_open_url takes
 * such scopes and weighs one address against them. Listing an operation in the manifests therefore
 * lets no page call it; that takes an entry in access_grants.
 */
#include "velto_app_lib/context/access_grants.hpp"

#include <fnmatch.h>

#include <expected>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

namespace velto_app_lib::context {

namespace {

// `default_allowed` should stay a subset of `operations`: its entries become names of allow
// permissions, and those are created only from `operations`.
struct ServiceOps {
  const char* service;
  std::vector<const char*> operations;
  std::vector<const char*> default_allowed;
};

// The services our shell offers to pages, with their operations. Every operation has one
// permission that allows it and one that denies it.
std::vector<ServiceOps> shell_services() {
  // An operation left out of the second list still gets its permissions but is not in the default
  // set, as with open_path of the opener. An empty second list, as for the tray, gives a service
  // without defaults.
  return {
      {"autostart", {"enable", "disable", "is_enabled"}, {"enable", "disable", "is_enabled"}},
      {"event", {"listen", "unlisten", "emit", "emit_to"}, {"listen", "unlisten", "emit", "emit_to"}},
      {"window",
       {"show", "hide", "close", "minimize", "unminimize", "maximize", "unmaximize", "set_focus", "set_position",
        "set_size", "set_always_on_top", "set_ignore_cursor_events", "set_skip_taskbar", "set_title", "start_dragging",
        "current_monitor", "primary_monitor", "available_monitors", "cursor_position", "is_visible", "is_minimized",
        "is_maximized", "is_fullscreen", "outer_position", "inner_size", "outer_size", "scale_factor",
        "set_background_color"},
       {"current_monitor", "primary_monitor", "available_monitors", "is_visible", "is_minimized", "is_maximized",
        "is_fullscreen", "outer_position", "inner_size", "outer_size", "scale_factor"}},
      {"tray", {"new", "set_icon", "set_menu", "set_tooltip", "remove"}, {}},
      {"menu", {"new", "append", "insert", "remove", "set_text", "set_enabled", "set_icon"}, {}},
      {"dialog", {"message", "open", "save"}, {"message", "open", "save"}},
      {"global-shortcut", {"register", "unregister", "is_registered"}, {}},
      {"opener", {"open_url", "open_path", "reveal_item_in_dir"}, {"open_url", "reveal_item_in_dir"}},
      {"updater", {"check", "download", "install", "download_and_install"}, {"check", "download", "install",
                                                                             "download_and_install"}},
  };
}

}  // namespace

std::map<std::string, ServiceManifest> service_manifests() {
  std::map<std::string, ServiceManifest> out;
  for (const auto& s : shell_services()) {
    ServiceManifest m;
    for (const char* op : s.operations) {
      std::string allow = fmt::format("allow-{}", op), deny = fmt::format("deny-{}", op);
      // Only the identifier takes hyphens; the operation inside the permission keeps its own
      // spelling. "is_enabled" gives "allow-is-enabled", which allows "is_enabled".
      for (char& c : allow) c = c == '_' ? '-' : c;
      for (char& c : deny) c = c == '_' ? '-' : c;
      m.permissions[allow] = ServicePermission{allow, {op}, {}, std::nullopt, std::nullopt};
      m.permissions[deny] = ServicePermission{deny, {}, {op}, std::nullopt, std::nullopt};
    }
    for (const char* op : s.default_allowed) {
      std::string allow = fmt::format("allow-{}", op);
      for (char& c : allow) c = c == '_' ? '-' : c;
      m.default_members.push_back(allow);
    }
    out[s.service] = std::move(m);
  }
  // The opener's own default scope (any web or mail address) exists but is not granted.
  ServicePermission urls{"default-urls", {}, {}, std::vector<ScopeValue>{}, std::nullopt};
  for (const char* p : {"mailto:*", "tel:*", "http://*", "https://*"}) urls.allowed_scope->push_back({{"url", p}});
  // This must follow the loop, which assigns the whole opener manifest and would overwrite a
  // permission added earlier. It is not added to default_members.
  out["opener"].permissions[urls.identifier] = urls;
  return out;
}

// The complete list of shell operations open to pages: both windows may listen and unlisten, and
// only main may open an address.
AccessGrants access_grants() {
  AccessGrants g;
  auto local = [](std::string label, std::optional<std::uint64_t> scope = std::nullopt) {
    return OperationGrant{ExecutionContext::Local, {}, {std::move(label)}, {}, scope};
  };
  g.allowed[std::string(kEventListen)] = {local("main"), local("overlay")};
  g.allowed[std::string(kEventUnlisten)] = {local("main"), local("overlay")};
  // The 1 ties this grant to the scope stored under the same number below. If the two drifted
  // apart, authorize would still succeed but return no scope, and check_open_url would then refuse
  // every address.
  g.allowed[std::string(kOpenUrl)] = {local("main", 1)};
  g.scopes[1] = GrantScope{{ScopeValue{{"url", kDownloadPage}}, ScopeValue{{"url", kSupportAddress}}}, {}};
  g.check_own_commands = false;
  return g;
}

bool is_shell_operation(std::string_view name) { return name.starts_with("plugin:"); }

bool label_pattern_matches(std::string_view pattern, std::string_view label) {
  // fnmatch needs null-terminated text, which a string_view does not promise, hence the copies. A
  // pattern without wildcards, such as "main", matches that label alone.
  return ::fnmatch(std::string(pattern).c_str(), std::string(label).c_str(), 0) == 0;
}

// An empty list is still a success: the operation is allowed and no scope is attached, as for the
// event grants. Refusal is the error alone.
std::expected<std::vector<GrantScope>, std::string> authorize(const AccessGrants& grants, std::string_view operation,
                                                              const Caller& caller) {
  std::vector<GrantScope> scopes;
  bool any = false;
  if (auto it = grants.allowed.find(operation); it != grants.allowed.end()) {
    for (const auto& grant : it->second) {
      // Content of another origin has no grant at all.
      if (grant.context != caller.origin || caller.origin != ExecutionContext::Local) continue;
      bool window_ok = false;
      for (const auto& p : grant.window_patterns) window_ok = window_ok || label_pattern_matches(p, caller.window_label);
      if (!window_ok) continue;
      // The loop goes on after a match, so the scopes of all matching grants are gathered, not
      // just those of the first.
      any = true;
      if (grant.scope) {
        if (auto s = grants.scopes.find(*grant.scope); s != grants.scopes.end()) scopes.push_back(s->second);
      }
    }
  }
  if (!any) return std::unexpected(fmt::format("Command {} not allowed by ACL", operation));
  auto service_end = operation.find('|');
  // Skips the 7 characters of "plugin:" and stops at the bar: in "plugin:event|listen" the bar is
  // at 12, so 5 characters are taken, "event". Without a bar the service name is empty.
  std::string_view service = operation.substr(7, service_end == std::string_view::npos ? 0 : service_end - 7);
  // Scopes of the whole service join those of the grants, so their deny entries count as well.
  if (auto s = grants.service_scopes.find(service); s != grants.service_scopes.end()) scopes.push_back(s->second);
  return scopes;
}

// `with_app` has no part in the decision; it only completes the refusal sentence.
std::expected<void, std::string> check_open_url(const std::vector<GrantScope>& scopes, std::string_view url,
                                                std::optional<std::string_view> with_app) {
  auto matches = [&](const ScopeValue& v) {
    // An entry that is not an object, or has no text under "url", matches nothing, so it neither
    // allows nor denies.
    if (!v.is_object()) return false;
    auto u = v.find("url");
    if (u == v.end() || !u->is_string()) return false;
    // The patterns in force hold no wildcard: the whole text must match.
    return ::fnmatch(u->get<std::string>().c_str(), std::string(url).c_str(), 0) == 0;
  };
  // Both flags are collected over all scopes before deciding, so one matching deny wins whatever
  // the order. With no scopes nothing is allowed.
  bool allowed = false, denied = false;
  for (const auto& s : scopes) {
    for (const auto& v : s.allow) allowed = allowed || matches(v);
    for (const auto& v : s.deny) denied = denied || matches(v);
  }
  if (allowed && !denied) return {};
  return std::unexpected(
      fmt::format("Not allowed to open url {}{}", url, with_app ? fmt::format(" with {}", *with_app) : std::string()));
}

}  // namespace velto_app_lib::context
