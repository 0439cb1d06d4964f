/*
 * Builds the two support exports in memory and saves them as new files under the data folder. The
 * registered commands first gather folders, build text and clock through places_of, then hand them
 * to an exporter and answer the saved path as text. Both exporters follow one order: build the
 * bytes, create and write the file, then log. An error at one step returns at once as a string, so
 * a failed build creates no file and a failed save logs no event.
 */
#include "velto_app_lib/settings_commands/bundle_commands.hpp"

#include <algorithm>
#include <chrono>

#include "velto_app_lib/commands/registry.hpp"
#include "velto_app_lib/context/identity.hpp"
#include "velto_app_lib/services/app_services.hpp"
#include "velto_app_lib/settings/app_state.hpp"
#include "velto_app_lib/shell/app.hpp"
#include "velto_base/logging/log.hpp"
#include "velto_core/crash_report/bundle.hpp"
#include "velto_core/history/trace_store.hpp"

namespace velto_app_lib::settings_commands {
namespace {

namespace fs = std::filesystem;
namespace bundle = velto_core::crash_report;
using PathOutcome = std::expected<fs::path, std::string>;

constexpr std::string_view kBundleTarget = "velto_app::settings";
// With twelve stored dictations t0 to t11, the list holds t2 to t11; an older one joins only when
// its id is asked for.
constexpr std::size_t kReproRecent = 10;

// The new file is made exclusively (0600), so two exports in one second never share a name.
PathOutcome save_bundle(const fs::path& folder, std::uint64_t stamp, const std::string& bytes, bool debug) {
  // The stamp becomes part of the file name, and the debug flag picks which of the two name
  // patterns is used.
  auto path = debug ? bundle::create_debug_bundle_file(folder, stamp) : bundle::create_repro_bundle_file(folder, stamp);
  if (!path) return std::unexpected(path.error());
  if (auto written = bundle::write_bundle_file(*path, bytes); !written) return std::unexpected(written.error());
  return *path;
}

// Taken by value so the strings can be moved out; the caller gives its entry up.
bundle::ReproEntry repro_entry(velto_core::history::HistoryEntry e) {
  return {std::move(e.trace), std::move(e.raw_text), std::move(e.cleaned_text), e.inserted_at_unix_ms};
}

}  // namespace

PathOutcome export_debug_bundle(const BundlePlaces& places) {
  auto bytes = bundle::write_debug_bundle({places.log_dir, places.config_path, places.build}, places.stamp);
  if (!bytes) return std::unexpected(bundle::repro_bundle_error_fmt(bytes.error()));
  auto path = save_bundle(places.data_dir / "debug-bundles", places.stamp, *bytes, true);
  if (!path) return path;
  velto_base::logging::info(kBundleTarget, "debug bundle exported", {{"path", path->string()}});
  return path;
}

PathOutcome export_repro_bundle(const BundlePlaces& places, velto_core::history::TraceStore& store, bool include_content,
                                const std::optional<std::string>& trace_id) {
  // A store that cannot be read fails the whole export, unlike the single lookup further down.
  auto recent = store.recent(kReproRecent);
  if (!recent) return std::unexpected(recent.error().text());
  std::string subject;
  if (!trace_id) {
    // Without an id the subject is the newest dictation, so an empty history has nothing to offer.
    // Returning here comes before any folder or file is made.
    if (recent->empty()) return std::unexpected(std::string(kNoHistoryYet));
    subject = recent->front().trace.trace_id;
  } else {
    subject = *trace_id;
    // The check keeps a subject that is already among the recent entries from being added twice.
    const bool listed = std::any_of(recent->begin(), recent->end(),
                                    [&](const auto& e) { return e.trace.trace_id == subject; });
    if (!listed) {
      // A lookup that fails or finds nothing leaves the list as it is.
      if (auto found = store.get(subject); found && *found) recent->push_back(std::move(**found));
    }
  }
  // The subject is copied in, because the event at the end still needs it. The entries start empty
  // and are filled below.
  bundle::ReproBundleRequest request{places.log_dir, places.config_path, places.build, {}, subject, include_content};
  request.entries.reserve(recent->size());
  // The entries are spent here; the subject was copied out earlier, so it survives the moves.
  for (auto& e : *recent) request.entries.push_back(repro_entry(std::move(e)));
  auto bytes = bundle::repro_bundle_trace_json(request, places.stamp);
  if (!bytes) return std::unexpected(bundle::repro_bundle_error_fmt(bytes.error()));
  auto path = save_bundle(places.data_dir / "repro-bundles", places.stamp, *bytes, false);
  if (!path) return path;
  // The event carries the path, the subject's id and the content flag, but none of the dictated
  // text.
  velto_base::logging::info(kBundleTarget, "repro bundle exported",
                            {{"path", path->string()}, {"subject_trace_id", subject}, {"include_content", include_content}});
  return path;
}

namespace {

struct ReproArgs {
  bool include_content = false;
  std::optional<std::string> trace_id;
};
constexpr auto kReproArgs = velto_base::json::Fields{velto_base::json::req("includeContent", &ReproArgs::include_content),
                                                     velto_base::json::opt("traceId", &ReproArgs::trace_id)};

std::uint64_t unix_now_s() {
  const auto s = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch());
  // A clock set before 1970 gives a negative count, which the cast would turn into a huge stamp;
  // zero is used instead.
  return s.count() < 0 ? 0 : static_cast<std::uint64_t>(s.count());
}

// The settings state and the data folder are required, and either one missing ends the command
// with a sentence. A missing log folder is tolerated and passed on as an empty path.
std::expected<BundlePlaces, std::string> places_of(shell::App& app, std::string_view command) {
  auto st = commands::need_state(app.states().settings, "state", command);
  if (!st) return std::unexpected(st.error());
  if (!app.paths().data_dir) return std::unexpected(std::string("failed to resolve the application data folder"));
  return BundlePlaces{*app.paths().data_dir, app.paths().log_dir.value_or(fs::path{}), st->get().config_path,
                      context::release_text(), unix_now_s()};
}

}  // namespace

void register_bundle_commands(commands::Registry& registry) {
  registry.add<std::string>("export_debug_bundle", [](shell::App& app) -> std::expected<std::string, std::string> {
    auto places = places_of(app, "export_debug_bundle");
    if (!places) return std::unexpected(places.error());
    auto path = export_debug_bundle(*places);
    if (!path) return std::unexpected(path.error());
    return path->string();
  });
  registry.add<ReproArgs, std::string>(
      "export_repro_bundle", kReproArgs, [](shell::App& app, ReproArgs a) -> std::expected<std::string, std::string> {
        auto places = places_of(app, "export_repro_bundle");
        if (!places) return std::unexpected(places.error());
        auto path = export_repro_bundle(*places, *app.states().services->trace_store, a.include_content, a.trace_id);
        if (!path) return std::unexpected(path.error());
        return path->string();
      });
}

}  // namespace velto_app_lib::settings_commands
