/*
 * Asks the configured update endpoints for a release, folds the answer into the stored updater
 * state, and derives from that state the status that the pages and the tray show. A check runs
 * from the settings through the endpoint list to one CheckOutcome. Recording it rewrites the state
 * first and announces second, because the announced status is read back from the state. A stored
 * offer is compared with the running version at each reading, so it stops showing once that
 * version runs. Failures travel as values, and a failed check leaves an earlier offer in place.
 */
#include "velto_app_lib/updater/update_check.hpp"

#include "velto_app_lib/updater/program_folder.hpp"

#include <chrono>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "velto_app_lib/context/application_context.hpp"
#include "velto_app_lib/context/identity.hpp"
#include "velto_app_lib/meeting/state/meeting_state.hpp"
#include "velto_app_lib/shell/app.hpp"
#include "velto_app_lib/shell/events.hpp"
#include "velto_app_lib/tray/tray.hpp"
#include "velto_base/http/client.hpp"
#include "velto_base/json/value.hpp"
#include "velto_base/json/writer.hpp"
#include "velto_base/logging/log.hpp"

namespace velto_app_lib::updater {

namespace json = velto_base::json;

namespace {

constexpr const char* kTarget = "velto_app::updater";

// The host of an absolute URL in lower case, or none when the text is not one.
std::optional<std::string> absolute_url_host(std::string_view url) {
  auto sep = url.find("://");
  if (sep == std::string_view::npos || sep == 0) return std::nullopt;
  // A scheme starts with a letter and goes on with letters, digits, "+", "-" or "."; this keeps a
  // relative path that merely contains "://" further on from passing as a URL.
  for (std::size_t i = 0; i < sep; ++i) {
    const char c = url[i];
    const bool ok = std::isalpha(static_cast<unsigned char>(c)) ||
                    (i > 0 && (std::isdigit(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.'));
    if (!ok) return std::nullopt;
  }
  std::string_view rest = url.substr(sep + 3);
  // Without a "/", "?" or "#" the search gives npos and the authority is the whole rest. An
  // authority of u@Host:8443 ends as "host".
  std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
  // The last "@" ends the user information, so an "@" inside it cannot shift the host, on which
  // the plain HTTP exception depends.
  if (auto at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
  std::string_view host = authority;
  // A bracketed IPv6 host keeps its brackets and is cut before the port search, since its own
  // colons would read as a port: [::1]:8080 gives [::1].
  if (host.starts_with('[')) {
    auto close = host.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    host = host.substr(0, close + 1);
  } else if (auto colon = host.find(':'); colon != std::string_view::npos) {
    host = host.substr(0, colon);
  }
  if (host.empty()) return std::nullopt;
  for (char c : host) {
    if (std::isspace(static_cast<unsigned char>(c))) return std::nullopt;
  }
  std::string out(host);
  for (auto& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// Expects a text that absolute_url_host has accepted; with no "://" in it the whole text would
// come back in lower case.
std::string scheme_of(std::string_view url) {
  std::string s(url.substr(0, url.find("://")));
  for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

void replace_all(std::string& text, std::string_view what, std::string_view with) {
  // The search goes on behind the inserted text, so a value that contains the placeholder is not
  // expanded again. `what` must not be empty: an empty text is found at every position and the
  // loop would not end.
  for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + with.size())) {
    text.replace(at, what.size(), with);
  }
}

std::uint64_t wall_secs(const shell::App& app) {
  const auto since = app.clock().wall().time_since_epoch();
  // A clock set before 1970 gives 0; the cast to unsigned would otherwise turn it into a huge
  // time.
  if (since.count() < 0) return 0;
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(since).count());
}

}  // namespace

UpdaterSettings updater_settings(const shell::App& app) {
  // Missing or wrongly typed settings leave their fields empty instead of failing here. An empty
  // endpoint list then surfaces as kNoEndpoints when a check runs.
  UpdaterSettings s;
  const auto& services = app.context().config.services;
  if (auto it = services.find("updater"); it != services.end()) {
    const auto& u = it->second;
    if (u.contains("endpoints") && u["endpoints"].is_array()) {
      for (const auto& e : u["endpoints"]) {
        if (e.is_string()) s.endpoint_templates.push_back(e.get<std::string>());
      }
    }
    if (u.contains("pubkey") && u["pubkey"].is_string()) s.public_key = u["pubkey"].get<std::string>();
  }
  s.running_text = std::string(context::kVersion);
  // The text form fills the {{current_version}} placeholder, the parsed form serves the
  // comparisons; a text that does not parse compares as a default SemanticVersion.
  s.running = parse_semantic_version(s.running_text).value_or(SemanticVersion{});
  return s;
}

// Without an update host the result is empty rather than a bare "/download".
std::string release_page_url() { return context::update_host().empty() ? std::string() : fmt::format("{}/download", context::update_host()); }

std::expected<RemoteRelease, std::string> read_update_answer(std::string_view body, std::string_view platform) {
  auto doc = json::parse(body);
  if (!doc) return std::unexpected("the answer is not JSON: " + doc.error().text());
  if (!doc->is_object()) return std::unexpected(std::string("the answer is not a JSON object"));
  RemoteRelease r;
  const auto* version = doc->find("version");
  if (!version || !version->is_string() || !parse_semantic_version(version->as_string())) {
    return std::unexpected(std::string("the answer has no semantic version"));
  }
  r.version = version->as_string();
  // Absent and null notes both mean no notes; any other value that is not text rejects the whole
  // answer.
  if (const auto* notes = doc->find("notes"); notes && !notes->is_null()) {
    if (!notes->is_string()) return std::unexpected(std::string("the answer's notes are not text"));
    r.notes = notes->as_string();
  }
  const auto* platforms = doc->find("platforms");
  if (!platforms || !platforms->is_object()) return std::unexpected(std::string("the answer names no platforms"));
  // With the default settings the key looked up is "linux-x86_64".
  const auto* entry = platforms->find(platform);
  if (!entry || !entry->is_object()) return std::unexpected(fmt::format("the answer has no package for {}", platform));
  const auto* url = entry->find("url");
  const auto* signature = entry->find("signature");
  // Only the presence of the signature is checked here; it is held against the package itself
  // after the download.
  if (!url || !url->is_string() || !signature || !signature->is_string() || signature->as_string().empty()) {
    return std::unexpected(std::string("the answer's package has no address or no signature"));
  }
  r.url = url->as_string();
  r.signature = signature->as_string();
  auto host = absolute_url_host(r.url);
  if (!host) return std::unexpected(std::string("the package address is not a URL"));
  const auto scheme = scheme_of(r.url);
  // The package address follows the same rule as the endpoints, so an HTTPS answer cannot lead to
  // a plain HTTP download from another machine.
  if (scheme != "https" && !(scheme == "http" && velto_base::http::is_loopback_host(*host))) {
    return std::unexpected(std::string("the package address is not HTTPS"));
  }
  return r;
}

std::vector<std::string> update_endpoints(const UpdaterSettings& settings) {
  std::vector<std::string> out;
  for (const auto& t : settings.endpoint_templates) {
    if (!absolute_url_host(t)) {
      velto_base::logging::error(kTarget, "an update endpoint template is not a valid URL; skipping it",
                                 {{"err", fmt::format("relative URL without a base: {}", t)}});
      continue;
    }
    out.push_back(t);
  }
  return out;
}

CheckOutcome check_update_endpoint(const UpdaterSettings& settings) {
  auto failed = [](std::string_view text) { return CheckOutcome{CheckKind::Failed, std::nullopt, std::string(text)}; };
  const auto endpoints = update_endpoints(settings);
  // All endpoints are judged before the first is contacted, so a single insecure one fails the
  // whole check, even when it stands last in the list.
  for (const auto& e : endpoints) {
    const auto scheme = scheme_of(e);
    const bool loopback = velto_base::http::is_loopback_host(absolute_url_host(e).value_or(""));
    // Plain HTTP only to this machine, where the tests' update server listens.
    if (scheme != "https" && !(scheme == "http" && loopback)) return failed(kNotSecure);
  }
  if (endpoints.empty()) return failed(kNoEndpoints);
  const std::string platform = settings.target + "-" + settings.arch;
  // Each address is a copy, because the placeholders are replaced in place.
  for (auto url : endpoints) {
    replace_all(url, "{{target}}", settings.target);
    replace_all(url, "{{arch}}", settings.arch);
    replace_all(url, "{{current_version}}", settings.running_text);
    velto_base::http::Request req;
    req.url = url;
    req.headers = {{"Accept", "application/json"}};
    req.connect_timeout = std::chrono::seconds(15);
    req.timeout = std::chrono::seconds(30);
    req.max_body_bytes = 1 << 20;
    auto resp = velto_base::http::send(req);
    if (!resp) {
      velto_base::logging::info(kTarget, "an update endpoint could not be reached", {{"err", resp.error().message}});
      continue;
    }
    // A 204 means that nothing is on offer and ends the check. Other statuses than 200, like
    // unreachable servers and unreadable answers, pass the question on to the next endpoint.
    if (resp->status == 204) return CheckOutcome{};
    if (resp->status != 200) continue;
    auto release = read_update_answer(resp->body, platform);
    if (!release) {
      velto_base::logging::info(kTarget, "an update endpoint gave an answer that does not read", {{"err", release.error()}});
      continue;
    }
    // The first readable answer decides: if its version is not newer, later endpoints are not
    // asked.
    if (!is_newer_version(release->version, settings.running)) return CheckOutcome{};
    return CheckOutcome{CheckKind::Available, std::move(*release), {}};
  }
  return failed(kNoValidAnswer);
}

void apply_check_outcome(UpdaterState& state, const CheckOutcome& outcome, std::uint64_t now_secs) {
  // Failed checks set the time too, so it tells when the service was last asked, not when it last
  // answered.
  state.last_check_unix_secs = now_secs;
  switch (outcome.kind) {
    case CheckKind::UpToDate:
      state.last_check_error.reset();
      state.available_version.reset();
      state.available_notes.reset();
      break;
    case CheckKind::Available:
      state.last_check_error.reset();
      state.available_version = outcome.release ? std::optional(outcome.release->version) : std::nullopt;
      state.available_notes = outcome.release ? outcome.release->notes : std::nullopt;
      break;
    case CheckKind::Failed:
      // A failed check keeps what an earlier one found.
      state.last_check_error = outcome.error;
      break;
  }
}

void record_check_outcome(shell::App& app, const CheckOutcome& outcome) {
  const auto now = wall_secs(app);
  modify_updater_state(app, [&](UpdaterState& s) { apply_check_outcome(s, outcome, now); });
  // Must follow the state change, since the status is loaded from the stored state.
  emit_updater_status(app);
}

UpdateCheckOutcome run_update_check(shell::App& app, const UpdaterSettings& settings) {
  UpdateCheckOutcome out;
  out.outcome = check_update_endpoint(settings);
  record_check_outcome(app, out.outcome);
  if (out.outcome.kind == CheckKind::Available && out.outcome.release) {
    out.available_label = version_label(out.outcome.release->version);
  }
  return out;
}

std::optional<AvailableUpdate> available_update(const UpdaterState& state, const SemanticVersion& running) {
  if (!state.available_version) return std::nullopt;
  auto offered = parse_semantic_version(*state.available_version);
  // The stored offer can outlast its own installation: a stored 1.4.0 gives nothing once 1.4.0
  // runs. A stored text that does not parse gives nothing either.
  if (!offered || compare_versions(*offered, running) != std::strong_ordering::greater) return std::nullopt;
  AvailableUpdate u;
  u.version = *state.available_version;
  u.label = version_label_of(*offered);
  if (state.available_notes) {
    // Notes that do not parse cost only the fixes and the notes; the offer itself stays.
    if (auto notes = parse_release_notes(*state.available_notes)) {
      // The fixes are taken before the notes are moved from.
      u.fixes = fixes_between(*notes, running, *offered);
      if (is_newer_version(notes->version, running)) u.notes = std::move(*notes);
    }
  }
  return u;
}

// Works on its arguments alone and leaves update_service and platform_supports_install at their
// defaults; updater_status fills those in.
UpdaterStatus updater_status_record(UpdaterState state, const SemanticVersion& running, std::optional<std::string> install_waits) {
  UpdaterStatus s;
  s.available = available_update(state, running);
  s.last_check_unix_secs = state.last_check_unix_secs;
  s.last_check_error = std::move(state.last_check_error);
  s.install_waits = std::move(install_waits);
  return s;
}

bool meeting_blocks_install(shell::App& app) {
  return app.process().meeting_session_active.load() > 0 || meeting::meeting_is_live(app);
}

UpdaterStatus updater_status(shell::App& app) {
  std::optional<std::string> waits;
  if (meeting_blocks_install(app)) waits = std::string(kInstallWaits);
  auto s = updater_status_record(load_updater_state(app), updater_settings(app).running, std::move(waits));
  s.platform_supports_install = !installed_by_package_manager(app.paths().program.parent_path());
  s.update_service = !update_endpoints(updater_settings(app)).empty();
  return s;
}

void emit_updater_status(shell::App& app) {
  const auto status = updater_status(app);
  // The tray is told at each announcement, with no label when nothing is on offer.
  tray::post_update_tray_update(app, status.available ? std::optional(status.available->label) : std::nullopt);
  (void)shell::emit(app, shell::events::kUpdaterStatusChanged, status);
}

}  // namespace velto_app_lib::updater
