/*
 * Registers the commands that move a user through setup: reading and storing the step, saving the
 * name, finishing, and reopening at the try step. They share one optional in the config,
 * setup_step, which holds a value while setup is running and is empty once it has finished. Reads
 * copy it under the settings lock, and writes go through the settings change functions.
 * set_setup_progress reads the step, checks the model downloads without the lock, and then checks
 * the step again inside the change. Usage signals go to the sink separately, and a missing sink
 * does not fail a command.
 */
#include "velto_app_lib/settings_commands/setup_commands.hpp"

#include <pwd.h>
#include <unistd.h>

#include <chrono>
#include <algorithm>
#include <future>
#include <memory>

#include "velto_app_lib/commands/registry.hpp"
#include "velto_app_lib/services/app_services.hpp"
#include "velto_app_lib/records/setup_signal.hpp"
#include "velto_app_lib/settings/app_state.hpp"
#include "velto_app_lib/settings/included_downloads.hpp"
#include "velto_app_lib/settings_commands/settings_view.hpp"
#include "velto_app_lib/shell/app.hpp"
#include "velto_base/json/codec.hpp"
#include "velto_base/text/cap_name.hpp"
#include "velto_base/text/utf8.hpp"
#include "velto_core/telemetry/trace_sink.hpp"

namespace velto_app_lib::settings_commands {
namespace {

namespace cfg = velto_core::config;
namespace json = velto_base::json;
namespace tel = velto_core::telemetry;
using commands::Done;
using commands::RawJson;
using commands::Registry;

constexpr std::string_view kSetupFinished = "Setup has already finished.";

// std::expected cannot hold a reference, hence the reference_wrapper. The command name is passed
// along for the error given when the settings state is not there.
std::expected<std::reference_wrapper<settings::AppState>, std::string> setup_state_of(shell::App& app,
                                                                                       std::string_view command) {
  return commands::need_state(app.states().settings, "state", command);
}

// Falls back to the text "null" if encoding fails, which is also what setup_state answers when no
// step is stored.
std::string progress_text(const cfg::SetupProgress& p) { return json::to_text(p).value_or("null"); }

// The usage-signal operation of the program's sink.
void record_usage(shell::App& app, const tel::UsageSignal& signal) {
  // Without a sink the signal is dropped, and the caller is not told.
  if (auto sink = app.states().services->sink()) sink->record_usage_signal(signal);
}

struct StepArgs {
  cfg::SetupStep step = cfg::SetupStep::Welcome;
};
constexpr auto kStepArgs = json::Fields{json::req("step", &StepArgs::step)};

struct SetupNameArgs {
  std::string name;
};
constexpr auto kSetupNameArgs = json::Fields{json::req("name", &SetupNameArgs::name)};

// The signal argument is read by the interface record's own reader.
struct SetupSignalCodec {
  // Arguments only travel inward, so reading is the half that matters. write puts out null, which
  // means a SignalArgs cannot make a round trip through JSON.
  static json::Result<tel::SetupSignal> read(const json::Value& v) { return records::read_setup_signal(v); }
  static void write(json::Writer& w, const tel::SetupSignal&) { w.null(); }
};
struct SignalArgs {
  tel::SetupSignal signal;
};
constexpr auto kSignalArgs = json::Fields{json::req<SetupSignalCodec>("signal", &SignalArgs::signal)};

// The steps are named one by one rather than compared by enum order. A new step that comes after
// Models must be added here, or jumping to it would not settle whether the models step was
// skipped.
bool at_or_after_models(cfg::SetupStep s) {
  return s == cfg::SetupStep::Models || s == cfg::SetupStep::Keys || s == cfg::SetupStep::TryIt ||
         s == cfg::SetupStep::HowToUse;
}

// Whether every included model is already in place: at least one ready and none still to come.
bool included_models_in_place(shell::App& app) {
  // No download state, a failed snapshot and an empty list all count as not in place. Unavailable
  // rows are passed over: Ready plus Unavailable gives true, Unavailable alone gives false, and
  // Ready plus a row of any other kind gives false.
  auto state = app.states().included_downloads;
  if (!state) return false;
  auto rows = settings::included_downloads_snapshot(*state);
  if (!rows || rows->empty()) return false;
  bool any_ready = false;
  for (const auto& row : *rows) {
    using K = settings::FetchState::Kind;
    if (row.fetch.kind == K::Ready) {
      any_ready = true;
    } else if (row.fetch.kind != K::Unavailable) {
      return false;
    }
  }
  return any_ready;
}

// Stores the requested step and answers with the progress as written, which can name a different
// step from the one asked for. The interface should go by the reply.
std::expected<RawJson, std::string> set_setup_progress(shell::App& app, StepArgs args) {
  auto st = setup_state_of(app, "set_setup_progress");
  if (!st) return std::unexpected(st.error());
  settings::AppState& state = st->get();
  // Copied out so that the download snapshot below runs without the settings lock. The copy may be
  // out of date by the time of the change, which therefore checks again.
  std::optional<cfg::SetupProgress> stored;
  {
    velto_base::sync::LockGuard lock(state.settings_lock);
    stored = state.config.setup_step;
  }
  if (!stored) return std::unexpected(std::string(kSetupFinished));
  // Has three states: empty means the question was not looked at in this call, true means the
  // models step can be skipped, and false means it has to be shown.
  std::optional<bool> settled;
  // Looked at once, when the user first passes from the two opening steps to Models or beyond.
  // After that models_skipped has a value, even if it is false, and downloads that finish later do
  // not change it.
  if (at_or_after_models(args.step) && !stored->models_skipped &&
      (stored->step == cfg::SetupStep::Welcome || stored->step == cfg::SetupStep::DictationAndMeetings)) {
    settled = included_models_in_place(app);
  }
  bool skipped_now = false;
  cfg::SetupProgress written;
  auto saved = settings::change_settings_checked(state, [&](cfg::AppConfig& c) -> std::expected<void, std::string> {
    // finish_setup may have cleared the step since the copy was taken. Without this second check
    // the next line would dereference an empty optional.
    if (!c.setup_step) return std::unexpected(std::string(kSetupFinished));
    auto& p = *c.setup_step;
    // If another call settled the question in the meantime, its value stays and skipped_now
    // remains false, so this call does not report the skip a second time.
    if (!p.models_skipped && settled) {
      p.models_skipped = settled;
      skipped_now = *settled;
    }
    if (args.step == cfg::SetupStep::HowToUse) p.try_counted = true;
    // The comparison with true matters because models_skipped is an optional: both empty and false
    // keep Models. With true, a request for Models is stored as Keys, while requests for other
    // steps are stored unchanged.
    p.step = args.step == cfg::SetupStep::Models && p.models_skipped == true ? cfg::SetupStep::Keys : args.step;
    written = p;
    return {};
  });
  if (!saved) return std::unexpected(saved.error());
  // Recorded after the save succeeded, so a failed save does not count a skip.
  if (skipped_now) {
    record_usage(app, tel::UsageSignal{tel::UsageSignal::Setup{
                          tel::SetupSignal{tel::SetupSignal::Step{cfg::SetupStep::Models, tel::StepEvent::Skipped}}}});
  }
  return RawJson{progress_text(written)};
}

// The signed-in user's display name from the account database.
std::optional<std::string> os_display_name() {
  // sysconf returns -1 when the system names no limit, and the buffer is then 16384 bytes. The
  // strings in pw point into buf, so buf must outlive each use of them, and the result is returned
  // as a copy.
  const long size_hint = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  std::string buf(static_cast<std::size_t>(size_hint > 0 ? size_hint : 16384), '\0');
  passwd pw{};
  passwd* found = nullptr;
  // getpwuid_r returns 0 with found left null when the user has no entry, so both have to be
  // checked.
  if (::getpwuid_r(::getuid(), &pw, buf.data(), buf.size(), &found) != 0 || !found || !found->pw_gecos) return std::nullopt;
  // The comment field's first comma-separated part is the full name.
  std::string_view gecos = found->pw_gecos;
  if (auto comma = gecos.find(','); comma != std::string_view::npos) gecos = gecos.substr(0, comma);
  if (gecos.empty()) return std::nullopt;
  return std::string(gecos);
}

// The account lookup can block, for instance on a network directory, so it runs on a blocking
// worker and is given two seconds. If it is late or finds nothing, firstName is null and the other
// facts still go out.
std::string setup_facts(shell::App& app) {
  // Shared because the worker may finish after the wait has timed out and this function has
  // returned. The copy held by the lambda keeps the promise alive for set_value. A future taken
  // from a promise does not block when destroyed.
  auto job = std::make_shared<std::promise<std::optional<std::string>>>();
  auto name = job->get_future();
  app.runtime().spawn_blocking("setup name", [job] { job->set_value(os_display_name()); });
  std::optional<std::string> first;
  if (name.wait_for(std::chrono::seconds(2)) == std::future_status::ready) {
    if (auto display = name.get()) first = setup_first_name(*display);
  }
  json::Writer w;
  w.begin_object();
  w.key("firstName");
  if (first) {
    w.string(*first);
  } else {
    w.null();
  }
  // No globe key and no temporary location on this platform.
  w.key("globeKey");
  w.string("notApplicable");
  w.key("temporaryLocation");
  w.boolean(false);
  w.end_object();
  return std::move(w).finish().value_or("null");
}

}  // namespace

// Takes the first word after the first comma, or the first word overall if there is none: "Last,
// First Middle" gives "First", and "First Last" gives "First". Nothing but blanks after the comma
// gives no name. Names from os_display_name arrive already cut at their comma.
std::optional<std::string> setup_first_name(std::string_view display_name) {
  std::string_view rest = display_name;
  if (auto comma = rest.find(','); comma != std::string_view::npos) rest = rest.substr(comma + 1);
  const auto words = velto_base::text::split_words(rest);
  if (words.empty()) return std::nullopt;
  return velto_base::text::cap_name_40_chars(words.front());
}

void register_setup_commands(Registry& r) {
  r.add<RawJson>("setup_state", [](shell::App& app) -> std::expected<RawJson, std::string> {
    auto st = setup_state_of(app, "setup_state");
    if (!st) return std::unexpected(st.error());
    std::optional<cfg::SetupProgress> stored;
    {
      velto_base::sync::LockGuard lock(st->get().settings_lock);
      stored = st->get().config.setup_step;
    }
    return RawJson{stored ? progress_text(*stored) : std::string("null")};
  });
  r.add<SetupNameArgs, SettingsView>(
      "set_setup_name", kSetupNameArgs, [](shell::App& app, SetupNameArgs a) -> std::expected<SettingsView, std::string> {
        auto st = setup_state_of(app, "set_setup_name");
        if (!st) return std::unexpected(st.error());
        // An empty result clears user_name and leaves the vocabulary as it is.
        const auto name = velto_base::text::cap_name_40_chars(a.name);
        auto saved = settings::change_settings(st->get(), [&](cfg::AppConfig& c) {
          // The exact comparison keeps a name saved twice from being listed twice. An earlier name
          // is not taken out when the user changes it, so both stay in the vocabulary.
          if (name && std::find(c.cleanup_vocabulary.begin(), c.cleanup_vocabulary.end(), *name) == c.cleanup_vocabulary.end()) {
            c.cleanup_vocabulary.push_back(*name);
          }
          c.user_name = name;
        });
        if (!saved) return std::unexpected(saved.error());
        // Built after the change has returned, because settings_view takes the settings lock
        // itself.
        return settings_view(app, st->get());
      });
  r.add<SignalArgs, Done>("record_setup_signal", kSignalArgs, [](shell::App& app, SignalArgs a) -> std::expected<Done, std::string> {
    record_usage(app, tel::UsageSignal{tel::UsageSignal::Setup{a.signal}});
    return Done{};
  });
  r.add<Done>("finish_setup", [](shell::App& app) -> std::expected<Done, std::string> {
    auto st = setup_state_of(app, "finish_setup");
    if (!st) return std::unexpected(st.error());
    // Emptying the step is what marks setup as finished, and set_setup_progress refuses from then
    // on. Finishing twice is harmless, since resetting an empty optional does nothing.
    auto saved = settings::change_settings(st->get(), [](cfg::AppConfig& c) { c.setup_step.reset(); });
    if (!saved) return std::unexpected(saved.error());
    return Done{};
  });
  r.add<StepArgs, RawJson>("set_setup_progress", kStepArgs, set_setup_progress);
  r.add<RawJson>("setup_facts", [](shell::App& app) -> std::expected<RawJson, std::string> { return RawJson{setup_facts(app)}; });
  r.add<Done>("open_setup_at_try", [](shell::App& app) -> std::expected<Done, std::string> {
    // Recorded ahead of the state check and the save, so the use is counted even if either of them
    // fails.
    record_usage(app, tel::UsageSignal{tel::UsageSignal::Feature{tel::FeatureUse::TryFromHome}});
    auto st = setup_state_of(app, "open_setup_at_try");
    if (!st) return std::unexpected(st.error());
    auto saved = settings::change_settings(st->get(), [](cfg::AppConfig& c) {
      // Replaces whatever was stored, so it also reopens a setup that had finished. Starting at
      // TryIt with models_skipped empty means that moving on from here does not settle the models
      // question, as that needs one of the two opening steps.
      c.setup_step = cfg::SetupProgress{cfg::SetupStep::TryIt, std::nullopt, false};
    });
    if (!saved) return std::unexpected(saved.error());
    return Done{};
  });
  r.add<Done>("note_practice_arrival", [](shell::App& app) -> std::expected<Done, std::string> {
    auto st = setup_state_of(app, "note_practice_arrival");
    if (!st) return std::unexpected(st.error());
    if (auto cleared = settings::clear_first_dictation_row(st->get()); !cleared) return std::unexpected(cleared.error());
    return Done{};
  });
}

}  // namespace velto_app_lib::settings_commands
