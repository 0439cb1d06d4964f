/*
 * Gathers facts about recent paste results and answers a command with them as JSON. The command
 * handler calls paste_check_facts, which reads the history, the system facts and the last fallback
 * from the application. build_paste_check_facts then turns these into a record with a readable
 * summary, and write_paste_check_facts writes it as JSON text. A source that is missing or cannot
 * be read leaves its value empty, and the reply is still sent.
 */
#include "velto_base/sync/mutex.hpp"
#include "velto_app_lib/paste_check/paste_check.hpp"

#include <fmt/format.h>

#include "velto_app_lib/attention/attention.hpp"
#include "velto_app_lib/commands/registry.hpp"
#include "velto_app_lib/context/identity.hpp"
#include "velto_app_lib/machine/machine.hpp"
#include "velto_app_lib/services/app_services.hpp"
#include "velto_app_lib/shell/app.hpp"
#include "velto_base/json/writer.hpp"
#include "velto_base/logging/log.hpp"
#include "velto_core/history/trace_store.hpp"
#include "velto_core/sysinfo/sysinfo.hpp"
#include "velto_core/telemetry/signals.hpp"
#include "velto_core/telemetry/trace_sink.hpp"

namespace velto_app_lib::paste_check {

namespace {
// Keeps unknown apart from no: an empty value gives neither of the two words.
std::string_view flag_text(std::optional<bool> b, std::string_view yes, std::string_view no) {
  if (!b) return "not_applicable";
  return *b ? yes : no;
}
}  // namespace

// Works only on its arguments and reads no application state, so the summary can be checked with
// plain values.
PasteCheckFacts build_paste_check_facts(std::string app_version, std::optional<std::string> os_version,
                                        std::vector<std::string> recent_outcomes, std::optional<LastFallback> last,
                                        std::optional<bool> accessibility, std::optional<bool> temporary_location) {
  PasteCheckFacts f;
  f.app_version = std::move(app_version);
  f.os_version = std::move(os_version);
  f.accessibility = accessibility;
  f.temporary_location = temporary_location;
  // A fallback without a cause counts as none: its time is dropped too, so a time never appears
  // without a cause.
  if (last && last->cause) {
    f.last_cause = std::string(velto_core::trace::name_of(*last->cause));
    f.last_at_unix_ms = last->at_unix_ms;
  }
  f.recent_outcomes = std::move(recent_outcomes);
  std::string outcomes;
  for (const auto& o : f.recent_outcomes) {
    // The separator goes before every entry but the first, so a and b give "a, b", and an empty
    // list gives empty text.
    if (!outcomes.empty()) outcomes += ", ";
    outcomes += o;
  }
  // Each missing value has its own word here: "unknown" for the system version, "not_applicable"
  // for the flags and "none" for the cause. In the JSON the same gaps are null.
  f.details = fmt::format("Velto {}\nOS: linux {}\nAccessibility: {}\nTemporary location: {}\nLast fallback: {}\nRecent outcomes: {}",
                          f.app_version, f.os_version.value_or("unknown"), flag_text(f.accessibility, "allowed", "off"),
                          flag_text(f.temporary_location, "true", "false"), f.last_cause.value_or("none"), outcomes);
  return f;
}

// Writes every key even when its value is missing, so a reader can rely on all of them being
// present.
std::string write_paste_check_facts(const PasteCheckFacts& f) {
  velto_base::json::Writer w;
  auto opt_string = [&](const std::optional<std::string>& s) { s ? w.string(*s) : w.null(); };
  auto opt_bool = [&](std::optional<bool> b) { b ? w.boolean(*b) : w.null(); };
  w.begin_object();
  w.key("appVersion");
  w.string(f.app_version);
  w.key("osVersion");
  opt_string(f.os_version);
  w.key("accessibility");
  opt_bool(f.accessibility);
  w.key("temporaryLocation");
  opt_bool(f.temporary_location);
  w.key("lastCause");
  opt_string(f.last_cause);
  w.key("lastAtUnixMs");
  f.last_at_unix_ms ? w.unsigned_number(*f.last_at_unix_ms) : w.null();
  w.key("recentOutcomes");
  w.begin_array();
  for (const auto& o : f.recent_outcomes) w.string(o);
  w.end_array();
  w.key("details");
  w.string(f.details);
  w.end_object();
  // If the writer reports an error, the text "null" is returned, which is still valid JSON for the
  // reply.
  return std::move(w).finish().value_or("null");
}

// With opened set, the call also records a usage signal, so a mere refresh should pass false. The
// services and their trace store must exist before this is called.
PasteCheckFacts paste_check_facts(shell::App& app, bool opened) {
  const auto& services = *app.states().services;
  if (opened) {
    if (auto sink = services.sink()) {
      using namespace velto_core::telemetry;
      sink->record_usage_signal(UsageSignal{UsageSignal::Feature{FeatureUse::PasteCheck}});
    }
  }
  std::vector<std::string> outcomes;
  // Asks for at most 10 entries. A failed read is logged and leaves the list empty.
  if (auto recent = services.trace_store->recent(10)) {
    for (const auto& e : *recent) outcomes.emplace_back(velto_core::trace::name_of(e.trace.outcome));
  } else {
    velto_base::logging::warn("velto_app::paste_check", "could not read history", {{"err", recent.error().message}});
  }
  std::optional<std::string> os_version;
  if (auto platform = app.states().machine.get(); platform && platform->sampler) {
    os_version = platform->sampler->system_facts().os_version;
  }
  std::optional<LastFallback> last;
  if (auto check = app.states().paste_check) {
    // Time and cause are copied under one lock so that they belong to the same fallback.
    velto_base::sync::LockGuard lock(check->lock);
    last = LastFallback{check->last_at_unix_ms, check->last_cause};
  }
  // The two flags are passed empty here, so this path reports them as null and as "not_applicable"
  // in the summary.
  return build_paste_check_facts(std::string(context::kVersion), std::move(os_version), std::move(outcomes), last, std::nullopt,
                                 std::nullopt);
}

namespace {
struct PasteCheckArgs {
  bool opened = false;
};
// Holds JSON that is already written, not a value still to be encoded.
struct PasteCheckReply {
  std::string json;
};
constexpr auto kPasteCheckArgs = velto_base::json::Fields{velto_base::json::req("opened", &PasteCheckArgs::opened)};
}  // namespace

}  // namespace velto_app_lib::paste_check

// Has to stand before the registration below, which uses this codec; a specialization must be
// declared before its first use.
template <>
struct velto_base::json::Codec<velto_app_lib::paste_check::PasteCheckReply> {
  // Raw output keeps the object from being quoted as a string, so r.json must be one complete JSON
  // value.
  static void write(Writer& w, const velto_app_lib::paste_check::PasteCheckReply& r) { w.raw(r.json); }
};

namespace velto_app_lib::paste_check {

// The handler has no error path of its own: gaps in the facts show up as null or empty values in a
// normal reply.
void register_paste_check_commands(commands::Registry& registry) {
  registry.add<PasteCheckArgs, PasteCheckReply>(
      "paste_check_facts", kPasteCheckArgs,
      [](shell::App& app, PasteCheckArgs args) -> std::expected<PasteCheckReply, std::string> {
        return PasteCheckReply{write_paste_check_facts(paste_check_facts(app, args.opened))};
      });
}

}  // namespace velto_app_lib::paste_check
