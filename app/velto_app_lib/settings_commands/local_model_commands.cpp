/*
 * Answers the settings commands for local models and builds the environment through which the
 * included-downloads runner reads settings, fetches, removes and publishes. Commands take a copy
 * of the settings and a profile view, gather facts from them, and make the rows from those facts.
 * The download rows live in the shared included_downloads state under rows_mutex and are announced
 * by an event once the lock is released. Choosing another cleanup size saves it, stops the local
 * cleanup runtime and starts the runner again, in that order.
 */
#include "velto_app_lib/settings_commands/local_model_commands.hpp"

#include "velto_app_lib/settings_commands/local_profile_app.hpp"
#include "velto_app_lib/local_cleanup/local_cleanup_runtime.hpp"
#include "velto_app_lib/settings_commands/settings_view.hpp"

#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>

#include "velto_app_lib/attention/attention.hpp"
#include "velto_app_lib/commands/registry.hpp"
#include "velto_app_lib/machine/machine.hpp"
#include "velto_app_lib/notice/notice.hpp"
#include "velto_app_lib/services/app_services.hpp"
#include "velto_app_lib/settings/app_state.hpp"
#include "velto_app_lib/settings/local_profile.hpp"
#include "velto_app_lib/settings/local_server_runtime.hpp"
#include "velto_app_lib/settings/startup_services.hpp"
#include "velto_app_lib/shell/app.hpp"
#include "velto_app_lib/shell/events.hpp"
#include "velto_asr/hub/hub_client.hpp"
#include "velto_asr/user_pins.hpp"
#include "velto_base/logging/log.hpp"
#include "velto_core/llm/local_model_catalogue.hpp"
#include "velto_core/llm/local_model_files.hpp"
#include "velto_core/llm/local_runtime/load_figures.hpp"
#include "velto_core/llm/local_runtime/supervisor.hpp"
#include "velto_app_lib/local_cleanup/local_cleanup_service.hpp"
#include "velto_core/sysinfo/sysinfo.hpp"
#include "velto_core/telemetry/trace_sink.hpp"

namespace velto_app_lib::settings_commands {
namespace {

namespace logs = velto_base::logging;
namespace llm = velto_core::llm;
namespace tel = velto_core::telemetry;
namespace amodels = velto_asr::models;
using settings::IncludedDownload;

constexpr std::string_view kLocalModelsTarget = "velto_app::settings";
// Applies to the connect of each address, not to the whole probe: a host with three silent
// addresses can take 15 seconds, plus the name lookup.
constexpr auto kProbeLimit = std::chrono::seconds(5);

// Copies the config so that callers can do slow work without holding settings_lock. Gives nothing
// when the settings state does not exist yet.
std::optional<velto_core::config::AppConfig> settings_snapshot_or_none(shell::App& app) {
  auto st = app.states().settings;
  if (!st) return std::nullopt;
  velto_base::sync::LockGuard lock(st->settings_lock);
  return st->config;
}

// Only announces the rows and does not store them; publish_included_downloads does both.
void emit_included_downloads(shell::App& app, const std::vector<IncludedDownload>& rows) {
  (void)shell::emit(app, shell::events::kIncludedDownloadsChanged, rows);
  attention::refresh_attention(app);
}

void publish_included_downloads(shell::App& app, const std::vector<IncludedDownload>& rows) {
  // The lock ends with this block, before the event goes out, so whatever the event sets off can
  // take rows_mutex itself.
  if (auto state = app.states().included_downloads) {
    velto_base::sync::LockGuard lock(state->rows_mutex);
    state->rows = rows;
  }
  emit_included_downloads(app, rows);
}

void emit_local_model_progress(shell::App& app, const settings::DownloadProgress& progress) {
  (void)shell::emit(app, shell::events::kLocalModelDownloadProgress, progress);
}

// The environment carries a plain pointer to the verified cache inside the included_downloads
// state, so that state must live as long as any copy of the environment.
settings::ModelDownloadEnv download_env(shell::App& app) {
  auto state = app.states().included_downloads;
  auto env = settings::default_download_env(state ? &state->verified : nullptr);
  if (env) return *env;
  // No profile folder: a relative cache that every lookup misses and every fetch refuses.
  return settings::ModelDownloadEnv{{}, velto_asr::hub::default_endpoint(), &app.clock(),
                                    state ? &state->verified : nullptr};
}

// The row's files one after the other, each reporting its own bytes against its own size; a
// folder filled by hand is checked instead and reports 1 of 1.
std::expected<void, std::string> fetch_speech_model(const amodels::ModelCatalogEntry& row,
                                                    const settings::FetchProgress& progress) {
  if (const auto* hub = std::get_if<amodels::HubSource>(&row.source)) {
    // Asked before the first file, so a refused row starts no transfer. A failure in a later file
    // ends the loop and leaves the rest unfetched.
    if (auto refused = amodels::download_refusal(row)) return std::unexpected(*refused);
    for (const auto& file : hub->files) {
      auto fetched = amodels::fetch_model_file(row, file, [&progress](std::uint64_t done, std::uint64_t total) {
        if (progress) progress(done, total);
      });
      // The row shows the sentence itself, not the error's kind.
      if (!fetched) return std::unexpected(fetched.error().text);
    }
  }
  // Runs for both kinds of source: after a download it confirms that the folder resolves, and for
  // a folder filled by hand it is the whole check.
  auto dir = amodels::resolve_entry_dir(row);
  if (!dir) return std::unexpected(dir.error().text);
  if (progress && std::holds_alternative<amodels::LocalDirSource>(row.source)) progress(1, 1);
  return {};
}

// Returns false when there is no sink, so the caller can tell that the signal was not recorded.
bool record_download_signal(shell::App& app, tel::ModelTier tier, tel::DownloadResult result) {
  auto sink = app.states().services->sink();
  if (!sink) return false;
  tel::UsageSignal signal{tel::UsageSignal::Setup{tel::SetupSignal{tel::SetupSignal::Download{tier, result}}}};
  sink->record_usage_signal(signal);
  return true;
}

// Returns true when the setting was changed and saved, false when there was nothing to change or
// no settings state, and an error when the save failed.
std::expected<bool, std::string> switch_dictation_in_settings(shell::App& app, const std::string& model_id) {
  auto st = app.states().settings;
  if (!st) return false;
  const auto profile = app_profile_view(app);
  bool changed = false;
  std::optional<std::string> before;
  // The old model id is read inside the change itself, so it is the value this very save replaces
  // and not one from an earlier snapshot.
  auto saved = settings::change_settings_checked(*st, [&](velto_core::config::AppConfig& c) -> std::expected<void, std::string> {
    before = c.asr_model;
    changed = settings::set_dictation_model_in_force(c, model_id, profile);
    if (!changed) return std::unexpected(std::string());  // nothing to save
    return {};
  });
  if (!saved) {
    // The empty error is the lambda's own sign for "nothing to save". Testing changed as well
    // keeps a real save failure with an empty text from passing as that.
    if (!changed && saved.error().empty()) return false;
    return std::unexpected(saved.error());
  }
  attention::emit_settings_changed(app);
  // Until now the setting named no model and dictation already used this one: nothing changed
  // for the user. Otherwise they hear a different model from now on, and are told.
  const auto* now = amodels::find_catalog_entry(model_id);
  // The old id is resolved first, so a setting that held a retired name for this same model brings
  // no notice.
  if (before && !before->empty() && amodels::resolve_retired_model_id(*before) != model_id && now) {
    std::string language = now->description;
    // The description lands inside brackets in the middle of a sentence, so "English." must become
    // "English".
    if (language.ends_with('.')) language.pop_back();
    notice::post_notice(app, "", "Velto: dictation model changed",
                        fmt::format("Velto now dictates with the {} model ({}), which has finished downloading. Settings › "
                                    "Models changes it.",
                                    now->tier, language),
                        window_lifecycle::AppPage::SettingsModels, "dictation-model-changed");
  }
  return true;
}

}  // namespace

// Splits an http or https URL into host and port. After the scheme, "user@host:8080/v1" is cut to
// "user@host:8080", then to "host:8080", and gives "host" with 8080. Without a port, https gives
// 443 and http gives 80. Another scheme, an empty host or a bad port gives nothing.
std::optional<std::pair<std::string, std::uint16_t>> endpoint_host_port(std::string_view url) {
  std::uint16_t port = 0;
  if (url.starts_with("https://")) {
    port = 443;
    url.remove_prefix(8);
  } else if (url.starts_with("http://")) {
    port = 80;
    url.remove_prefix(7);
  } else {
    return std::nullopt;
  }
  // The path, query and fragment go first, so an "@" or ":" inside them cannot be taken for the
  // end of the user part or the start of a port.
  url = url.substr(0, url.find_first_of("/?#"));
  if (const auto at = url.rfind('@'); at != std::string_view::npos) url.remove_prefix(at + 1);
  std::string_view host = url;
  if (url.starts_with('[')) {
    // An IPv6 address has colons of its own, so its end is found by the bracket and not by the
    // last colon. The host is returned without the brackets, and what follows them is left for the
    // port check.
    const auto close = url.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    host = url.substr(1, close - 1);
    url.remove_prefix(close + 1);
  } else {
    const auto colon = url.rfind(':');
    // Without a colon the position is npos: the host is the whole text, and the rest is set to
    // empty so that the scheme's port stands.
    host = url.substr(0, colon);
    url = colon == std::string_view::npos ? std::string_view() : url.substr(colon);
  }
  if (url.starts_with(':')) {
    const auto digits = url.substr(1);
    // At most five digits reach stoul, so it cannot overflow and throw. "99999" passes here and is
    // refused by the range check below; a colon with nothing behind it is refused here.
    if (digits.empty() || digits.size() > 5 || !std::all_of(digits.begin(), digits.end(), ::isdigit)) return std::nullopt;
    const auto value = std::stoul(std::string(digits));
    if (value == 0 || value > 65535) return std::nullopt;
    port = static_cast<std::uint16_t>(value);
  } else if (!url.empty()) {
    // Reached only after a bracketed host with something other than a port behind it, such as
    // "[::1]x".
    return std::nullopt;
  }
  if (host.empty()) return std::nullopt;
  return std::pair(std::string(host), port);
}

// Tries the host's addresses in turn until one accepts a connection, and sends no data. It blocks,
// and the limit covers the wait for a connection but not the name lookup.
bool tcp_reachable(const std::string& host, std::uint16_t port, std::chrono::milliseconds limit) {
  addrinfo hints{};
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (::getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found) != 0 || !found) return false;
  bool reached = false;
  for (auto* a = found; a && !reached; a = a->ai_next) {
    // Non-blocking, so connect returns at once and poll can bound the wait. The close-on-exec flag
    // keeps the socket out of programs started meanwhile.
    const int fd = ::socket(a->ai_family, a->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, a->ai_protocol);
    if (fd < 0) continue;
    int rc = ::connect(fd, a->ai_addr, a->ai_addrlen);
    if (rc == 0) {
      reached = true;
    } else if (errno == EINPROGRESS) {
      pollfd p{fd, POLLOUT, 0};
      // poll also reports a refused connection as ready, so readiness alone proves nothing.
      // SO_ERROR tells the two apart: 0 means the connection stands.
      if (::poll(&p, 1, static_cast<int>(limit.count())) == 1) {
        int err = 0;
        socklen_t len = sizeof err;
        reached = ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) == 0 && err == 0;
      }
    }
    ::close(fd);
  }
  ::freeaddrinfo(found);
  return reached;
}

// Gathers what the machine offers at this moment. Without a sampler or a stored profile, the
// memory figure and the level keep their defaults. It does not classify the machine; the
// environment's profile callback does that before calling here.
settings::ProfileView app_profile_view(shell::App& app) {
  settings::ProfileView view;
  if (auto platform = app.states().machine.get(); platform && platform->sampler) {
    view.ram_gb = platform->sampler->system_facts().ram_gb;
  }
  const auto* cell = app.states().local_profile.get();
  const auto in_force = settings::profile_in_force(cell);
  view.table = in_force.table;
  view.default_size = in_force.default_size;
  if (cell) {
    if (auto profile = cell->get()) view.level = profile->level;
  }
  view.local_server = settings::find_local_server_runtime(app.paths().program.parent_path()).has_value();
  return view;
}

// The callbacks hold app by reference, so it must outlive the environment. The download
// environment is copied once, so its cache folder and endpoint stay fixed, while settings and
// profile are read anew on each call.
settings::IncludedEnv included_env(shell::App& app) {
  settings::IncludedEnv env;
  env.clock = &app.clock();
  const auto downloads = download_env(app);
  env.settings = [&app] { return settings_snapshot_or_none(app); };
  env.profile = [&app] {
    (void)current_local_profile(app);  // classifies first when nothing did yet
    return app_profile_view(app);
  };
  // A ModelRef is taken as a speech model when speech is set; otherwise local is used without a
  // check, so one of the two must be set.
  env.installed = [downloads](const settings::ModelRef& m) {
    if (m.speech) return amodels::is_model_installed(m.speech->id);
    auto cached = settings::verified_cached_model(downloads, *m.local);
    // An error from the lookup and a model that is not cached both count as not installed.
    return cached && cached->has_value();
  };
  // A local model is of use only to a local model server; without one this build fetches none.
  env.offered = [downloads, resources = app.paths().program.parent_path()](const settings::ModelRef& m) {
    if (m.speech) return !amodels::download_refusal(*m.speech).has_value();
    return !settings::local_download_refusal(downloads, *m.local).has_value() &&
           settings::find_local_server_runtime(resources).has_value();
  };
  // Runs until the model is there or has failed, so it belongs on a thread that may block. Local
  // models report twice, to the runner's progress callback and as an event to the page; speech
  // models report to the runner only.
  env.fetch = [&app, downloads](const settings::ModelRef& m,
                                const settings::FetchProgress& progress) -> std::expected<void, std::string> {
    if (m.speech) return fetch_speech_model(*m.speech, progress);
    auto done = settings::download_local_model_blocking(downloads, *m.local, [&](const settings::DownloadProgress& p) {
      if (progress) progress(p.downloaded_bytes, p.total_bytes);
      emit_local_model_progress(app, p);
    });
    // The row shows the failure's own sentence; its kind's name says nothing to the user.
    if (!done) return std::unexpected(done.error().message);
    return {};
  };
  env.free_space = [downloads] { return llm::free_disk_space_for(downloads.cache_root); };
  env.hub_reachable = [downloads] {
    // A build whose pins are placeholders fetches nothing from the public hub; no need to ask it.
    if (downloads.endpoint == velto_asr::hub::kPublicEndpoint) {
      const auto& any = llm::local_model_catalogue().front();
      if (settings::local_download_refusal(downloads, any)) return false;
    }
    // An endpoint that endpoint_host_port cannot read counts as unreachable.
    auto where = endpoint_host_port(downloads.endpoint);
    return where && tcp_reachable(where->first, where->second, kProbeLimit);
  };
  env.publish = [&app](const std::vector<IncludedDownload>& rows) { publish_included_downloads(app, rows); };
  env.record_signal = [&app](tel::ModelTier tier, tel::DownloadResult result) {
    return record_download_signal(app, tier, result);
  };
  // Removes a model from disk. A local one is handled in two steps: a runtime that is serving the
  // file is stopped first, so the file is not deleted under it.
  env.remove_former = [&app](const settings::ModelRef& m) -> std::expected<void, std::string> {
    if (m.speech) {
      auto removed = amodels::remove_cached_model(*m.speech);
      if (!removed) return std::unexpected(removed.error().text);
      return {};
    }
    if (auto file = llm::local_model_file(*m.local)) {
      (void)app.states().services->local_runtime->local_runtime_stop_if_serving(*file);
    }
    auto removed = llm::uninstall_local_model_files(*m.local);
    if (!removed) {
      // Unlike fetch, this hands back the name of the failure's kind and not a sentence.
      return std::unexpected(std::string(llm::local_runtime::failure_kind_name(removed.error().kind)));
    }
    return {};
  };
  env.switch_dictation = [&app](const std::string& id) { return switch_dictation_in_settings(app, id); };
  return env;
}

}  // namespace velto_app_lib::settings_commands

namespace velto_app_lib::settings {

void start_included_downloads(shell::App& app) {
  RunnerHost host;
  // Fetching and probing block, so the runner's jobs go to the blocking pool and not to the
  // caller's thread.
  host.launch = [&app](std::function<void()> job) {
    app.runtime().spawn_blocking("included models", std::move(job));
    return true;
  };
  host.after = [&app](std::chrono::milliseconds delay, std::function<void()> fn) {
    app.runtime().after("included models wait", delay, std::move(fn));
  };
  host.emit = [&app](const std::vector<IncludedDownload>& rows) { settings_commands::emit_included_downloads(app, rows); };
  // Noted before the runner starts, so a pin change that comes while it works gives a different
  // number, and take_up_changed_model_pins starts it again.
  if (const auto& state = app.states().included_downloads) state->pins_seen.store(velto_asr::models::user_pins_generation());
  // The runner gets a function that builds the environment, so the cache folder and endpoint are
  // worked out when it asks and not when the app starts it.
  start_included_runner(app.states().included_downloads, host, [&app] { return settings_commands::included_env(app); });
}

void take_up_changed_model_pins(shell::App& app) {
  const auto& state = app.states().included_downloads;
  // Before start-up's first start there is nothing to wake.
  if (!state || !state->started_once.load()) return;
  // start_included_downloads stores the current generation, so one pin change leads to one restart
  // and later calls return here.
  if (velto_asr::models::user_pins_generation() == state->pins_seen.load()) return;
  start_included_downloads(app);
}

}  // namespace velto_app_lib::settings

namespace velto_app_lib::settings_commands {
namespace {

struct ModelIdArgs {
  std::string model_id;
};
constexpr auto kModelIdArgs = velto_base::json::Fields{velto_base::json::req("modelId", &ModelIdArgs::model_id)};

// The local model has two users: cleanup in local mode and markdown. Either one is enough, so
// markdown wants the model even when cleanup runs elsewhere.
bool local_cleanup_wanted(const velto_core::config::AppConfig& c) {
  return c.cleanup_mode == velto_core::config::CleanupMode::Local || c.markdown_enabled;
}

// Looks the id up among the sizes this machine's table offers, so a model that is in the catalogue
// but not offered here gives null. Download and uninstall both pass the caller's id through this
// first.
const llm::LocalModelEntry* offered_entry(const settings::ProfileView& profile, std::string_view model_id) {
  for (const auto& [size, choice] : llm::local_runtime::local_cleanup_size_options(*profile.table)) {
    if (choice.model.model_id == model_id) return llm::local_model_entry(choice.model.model_id);
  }
  return nullptr;
}

// Returns only when the download has ended, with progress going out as events meanwhile. Models
// the runner fetches by itself are refused here; without a settings state that check is skipped.
std::expected<commands::Done, std::string> download_local_model(shell::App& app, const ModelIdArgs& args) {
  const auto profile = app_profile_view(app);
  const llm::LocalModelEntry* entry = offered_entry(profile, args.model_id);
  if (!entry) return std::unexpected(std::string("This size is not available on this computer."));
  if (auto settings = settings_snapshot_or_none(app); settings && settings::is_included_model(*settings, profile, entry->model_id)) {
    return std::unexpected(std::string("Velto gets this model by itself."));
  }
  auto done = settings::download_local_model_blocking(download_env(app), *entry, [&app](const settings::DownloadProgress& p) {
    emit_local_model_progress(app, p);
  });
  if (!done) return std::unexpected(settings::download_error_text(done.error()));
  logs::info(kLocalModelsTarget, "local model download completed", {{"model_id", entry->model_id}});
  // Counted only after a finished download; a refused or failed one returns earlier.
  if (auto sink = app.states().services->sink()) {
    sink->record_usage_signal(tel::UsageSignal{tel::UsageSignal::Feature{tel::FeatureUse::ModelAdded}});
  }
  return commands::Done{};
}

LocalCleanupFacts app_local_cleanup_facts(shell::App& app, const velto_core::config::AppConfig& settings,
                                          const settings::ProfileView& profile) {
  LocalCleanupFacts facts;
  facts.table = profile.table;
  facts.default_size = profile.default_size;
  facts.configured = settings.local_cleanup_size;
  facts.wanted = local_cleanup_wanted(settings);
  const auto& launch = app.states().services->local_cleanup->launch;
  // The backend is probed only when something wants the local model; otherwise the rows carry no
  // backend.
  if (facts.wanted && launch.backend_probe) facts.probe = launch.backend_probe();
  facts.runtime_installed = launch.server_runtime && launch.server_runtime().has_value();
  facts.installed_bytes = [](const llm::LocalModelEntry& e) { return llm::local_model_bytes(e); };
  // Settings and profile are captured by value, so the facts stay usable after the caller's own
  // copies are gone.
  facts.included = [settings, profile](std::string_view id) { return settings::is_included_model(settings, profile, id); };
  return facts;
}

// Picks the row of the size in force out of the same rows the list command returns, so the two
// agree. It fails when the catalogue has no entry for that model, as local_cleanup_rows leaves
// such a choice out.
std::expected<records::LocalModelView, std::string> get_local_cleanup_info(shell::App& app) {
  const auto settings = settings_snapshot_or_none(app).value_or(velto_core::config::AppConfig{});
  const auto profile = app_profile_view(app);
  const auto facts = app_local_cleanup_facts(app, settings, profile);
  const auto& in_force = llm::local_cleanup_choice(*profile.table, profile.default_size, settings.local_cleanup_size);
  for (const auto& row : local_cleanup_rows(facts)) {
    if (row.model_id == in_force.model.model_id) return row;
  }
  return std::unexpected(std::string("This size is not available on this computer."));
}

std::expected<std::vector<records::LocalModelView>, std::string> list_local_cleanup_models(shell::App& app) {
  const auto settings = settings_snapshot_or_none(app).value_or(velto_core::config::AppConfig{});
  const auto profile = app_profile_view(app);
  return local_cleanup_rows(app_local_cleanup_facts(app, settings, profile));
}

// Takes the profile's offer as its limit, refuses a model that the runner keeps, and then either
// forgets an added file or deletes a downloaded one. The log gets the cause of a failure, the user
// a general sentence.
std::expected<commands::Done, std::string> uninstall_local_model(shell::App& app, const ModelIdArgs& args) {
  const auto profile = app_profile_view(app);
  const auto* entry = offered_entry(profile, args.model_id);
  if (!entry) return std::unexpected(std::string("This size is not available on this computer."));
  if (auto settings = settings_snapshot_or_none(app); settings && settings::is_included_model(*settings, profile, entry->model_id)) {
    return std::unexpected(std::string("Velto keeps this model."));
  }
  // A model added from a folder is the user's file: Velto forgets it and leaves the file alone.
  if (llm::added_local_model_file(*entry)) {
    const auto pins = amodels::user_pins_file();
    // With no pins file there is nothing to forget, which counts as success.
    auto forgotten = pins ? amodels::forget_user_pin(*pins, entry->model_id) : std::expected<void, std::string>{};
    if (!forgotten) {
      logs::warn(kLocalModelsTarget, "local cleanup model uninstall failed", {{"model_id", entry->model_id}, {"reason", forgotten.error()}});
      return std::unexpected(std::string("Could not remove this model; try again."));
    }
    logs::info(kLocalModelsTarget, "local cleanup model uninstalled", {{"model_id", entry->model_id}});
    return commands::Done{};
  }
  auto removed = llm::uninstall_local_model_files(*entry);
  if (!removed) {
    logs::warn(kLocalModelsTarget, "local cleanup model uninstall failed",
               {{"model_id", entry->model_id}, {"reason", llm::local_runtime::failure_kind_name(removed.error().kind)}});
    return std::unexpected(std::string("Could not remove this model; try again."));
  }
  if (auto state = app.states().included_downloads) {
    if (auto path = llm::local_model_file(*entry)) state->verified.forget(*path);
  }
  logs::info(kLocalModelsTarget, "local cleanup model uninstalled", {{"model_id", entry->model_id}});
  return commands::Done{};
}

struct SizeArgs {
  records::LocalCleanupSize size = records::LocalCleanupSize::Small;
};
constexpr auto kSizeArgs =
    velto_base::json::Fields{velto_base::json::req<records::ChoiceCodec<records::LocalCleanupSize>>("size", &SizeArgs::size)};

// Checks first and changes afterwards: a refusal leaves the settings, the runtime and the
// downloads as they were.
std::expected<SettingsView, std::string> set_local_cleanup_size(shell::App& app, const SizeArgs& args) {
  auto st = commands::need_state(app.states().settings, "state", "set_local_cleanup_size");
  if (!st) return std::unexpected(st.error());
  settings::AppState& state = *st;
  {
    // Asks early whether settings may be written at all. The guard is released at the end of this
    // block, before change_settings does its own write.
    auto guard = settings::settings_write_guard(state);
    if (!guard) return std::unexpected(guard.error());
  }
  const auto size = args.size == records::LocalCleanupSize::Large ? velto_core::config::LocalCleanupSize::Large
                                                                  : velto_core::config::LocalCleanupSize::Small;
  const std::string_view size_name = size == velto_core::config::LocalCleanupSize::Large ? "large" : "small";
  // Applies to the small size too: with one model in the table there is no choice to save.
  if (!app_profile_view(app).table->large) return std::unexpected(std::string("This computer has one cleanup model."));
  if (app.process().meeting_session_active.load() != 0) {
    logs::warn(kLocalModelsTarget, "local cleanup size change refused: a meeting is still running", {{"size", size_name}});
    return std::unexpected(std::string("Finish the meeting first."));
  }
  // The save comes before the stop, so a runtime started afterwards finds the new size. The runner
  // starts last, since the new size can change which models are included.
  auto saved = settings::change_settings(state, [size](velto_core::config::AppConfig& c) { c.local_cleanup_size = size; });
  if (!saved) return std::unexpected(saved.error());
  local_cleanup::stop_local_cleanup_runtime(*app.states().services->local_cleanup);
  logs::info(kLocalModelsTarget, "local cleanup size changed", {{"size", size_name}});
  settings::start_included_downloads(app);
  return settings_view(app, state);
}

}  // namespace

// Builds one row for each offered size from the facts alone, without touching the app. The table
// must be set; the callbacks for installed bytes and inclusion may be empty.
std::vector<records::LocalModelView> local_cleanup_rows(const LocalCleanupFacts& f) {
  std::vector<records::LocalModelView> rows;
  const auto& in_force = llm::local_cleanup_choice(*f.table, f.default_size, f.configured);
  for (const auto& [size, choice] : llm::local_runtime::local_cleanup_size_options(*f.table)) {
    const auto* entry = llm::local_model_entry(choice.model.model_id);
    // A choice without a catalogue entry gets no row, so the list can be shorter than the table.
    if (!entry) continue;
    records::LocalModelView v;
    // Compares the numbers behind the enum values, so the option's size type must give Large the
    // same number as the config's.
    const bool large = static_cast<std::uint8_t>(size) == static_cast<std::uint8_t>(velto_core::config::LocalCleanupSize::Large);
    v.size = large ? records::LocalCleanupSize::Large : records::LocalCleanupSize::Small;
    // True when both sides agree: with a small default, the small row compares false with false
    // and is recommended, while the large row is not.
    v.recommended = large == (f.default_size == velto_core::config::LocalCleanupSize::Large);
    v.model_id = entry->model_id;
    v.display_name = entry->display_name;
    v.license = entry->licence;
    v.download_bytes = entry->size_bytes;
    v.installed_bytes = f.installed_bytes ? f.installed_bytes(*entry) : std::nullopt;
    // Installed means that a byte count exists, whatever its value; a missing callback reads as
    // not installed.
    v.installed = v.installed_bytes.has_value();
    if (f.probe) {
      const bool gpu = f.probe->backend != llm::local_runtime::LocalBackend::Cpu;
      v.backend = records::ModelBackend{std::string(llm::local_runtime::backend_name(f.probe->backend)), gpu,
                                        f.probe->device, f.probe->device_total_mib, std::nullopt};
    }
    v.runtime_installed = f.runtime_installed;
    v.included = f.included && f.included(entry->model_id);
    // The size in force is marked only while something wants the local model, so with cleanup
    // elsewhere and markdown off no row is in use.
    v.in_use = f.wanted && choice == in_force;
    rows.push_back(std::move(v));
  }
  return rows;
}

// Returns the runner's rows if there are any, and otherwise makes provisional ones and stores them
// for the next call.
std::vector<IncludedDownload> included_downloads_status(shell::App& app) {
  auto state = app.states().included_downloads;
  if (!state) return {};
  if (auto rows = settings::included_downloads_snapshot(*state)) return *rows;
  // Built without the lock, because this can classify the machine and look through the model
  // files.
  auto rows = settings::provisional_included_rows(included_env(app));
  {
    velto_base::sync::LockGuard lock(state->rows_mutex);
    // The runner may have published while the provisional rows were being built. Its rows win and
    // must not be overwritten.
    if (state->rows) return *state->rows;
    state->rows = rows;
  }
  return rows;
}

void register_local_model_commands(commands::Registry& registry) {
  registry.add<ModelIdArgs, commands::Done>("download_local_model", kModelIdArgs, download_local_model);
  registry.add<std::vector<records::LocalModelView>>("list_local_cleanup_models", list_local_cleanup_models);
  registry.add<records::LocalModelView>("get_local_cleanup_info", get_local_cleanup_info);
  registry.add<SizeArgs, SettingsView>("set_local_cleanup_size", kSizeArgs, set_local_cleanup_size);
  registry.add<ModelIdArgs, commands::Done>("uninstall_local_model", kModelIdArgs, uninstall_local_model);
  // Answers without the outcome of any download; that shows in the rows, through the status
  // command below and the change event.
  registry.add<commands::Done>("start_included_downloads", [](shell::App& app) -> std::expected<commands::Done, std::string> {
    settings::start_included_downloads(app);
    return commands::Done{};
  });
  registry.add<std::vector<IncludedDownload>>("included_downloads_status",
                                             [](shell::App& app) -> std::expected<std::vector<IncludedDownload>, std::string> {
                                               return included_downloads_status(app);
                                             });
}

}  // namespace velto_app_lib::settings_commands
