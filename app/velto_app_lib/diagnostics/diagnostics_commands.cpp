#include "velto_app_lib/diagnostics/diagnostics_commands.hpp"

#include <fmt/format.h>

#include <optional>
#include <string>

#include "velto_app_lib/commands/registry.hpp"
#include "velto_app_lib/machine/machine.hpp"
#include "velto_app_lib/dictation/dictation_services.hpp"
#include "velto_app_lib/dictation/hotkey_state.hpp"
#include "velto_app_lib/services/app_services.hpp"
#include "velto_app_lib/permissions/diagnostics_facts.hpp"
#include "velto_app_lib/settings/app_state.hpp"
#include "velto_app_lib/shell/app.hpp"
#include "velto_base/json/codec.hpp"
#include "velto_base/sync/mutex.hpp"
#include "velto_core/capture/device_choice.hpp"
#include "velto_core/history/trace_store.hpp"
#include "velto_core/sysinfo/sysinfo.hpp"

namespace velto_app_lib::diagnostics {
namespace {

namespace json = velto_base::json;

struct HistoryEntryArgs {
  std::string trace_id;
};
constexpr auto kHistoryEntryArgs = json::Fields{json::req("traceId", &HistoryEntryArgs::trace_id)};

// How dictation has gone since start, read from what other parts keep; a figure whose source is
// absent is empty, and only a history store that cannot answer fails the whole snapshot.
std::expected<commands::RawJson, std::string> diagnostics_snapshot(shell::App& app) {
  auto st = commands::need_state(app.states().settings, "state", "get_diagnostics_snapshot");
  if (!st) return std::unexpected(st.error());
  auto platform = app.states().machine.get();
  const bool has_microphone = platform && platform->audio &&
                              platform->audio->default_device(velto_platform::audio::Direction::Input) != nullptr;
  std::vector<std::string> rows;
  double cost = 0;
  std::uint64_t orphans = 0;
  {
    const auto& services = *app.states().services;
    auto recent = services.trace_store->recent(20);
    if (!recent) return std::unexpected(recent.error().text());
    for (const auto& entry : *recent) rows.push_back(permissions::diagnostics_recent_outcome(entry));
    orphans = services.reap_count->load();
    cost = dictation::session_cost_usd(app);
  }
  std::optional<std::string> gpu, cpu;
  if (platform && platform->sampler) {
    auto adapters = platform->sampler->gpu_adapters_snapshot();
    if (!adapters.empty()) gpu = adapters.front().name;
    cpu = platform->sampler->cpu_label();
  }
  std::vector<velto_core::config::InputDeviceEntry> order;
  {
    settings::AppState& state = st->get();
    velto_base::sync::LockGuard lock(state.settings_lock);
    order = state.config.input_device_order;
  }
  permissions::DiagnosticsMicFacts mic;
  if (platform && platform->audio) {
    mic = permissions::diagnostics_mic_facts(velto_core::capture::device_snapshot(*platform->audio, order));
  }

  json::Writer w;
  auto opt_text = [&](const std::optional<std::string>& v) { v ? w.string(*v) : w.null(); };
  w.begin_object();
  w.key("permissions");
  w.begin_object();
  w.key("mic");
  w.begin_object();
  w.key("state");
  w.string("unknown");
  w.key("headline");
  w.string("Microphone: couldn't check");
  w.key("detail");
  w.string(std::string("This system cannot report microphone access, so this is not a denial. ") +
           (has_microphone ? "Velto can see a microphone device." : "No microphone device is currently connected."));
  w.key("fixes");
  w.begin_array();
  w.end_array();
  w.end_object();
  w.key("accessibility");
  w.null();
  w.end_object();
  w.key("sessionCostUsdSinceLaunch");
  w.float64(cost);
  w.key("historyTraces");
  w.begin_array();
  for (const auto& row : rows) w.raw(row);
  w.end_array();
  w.key("orphanedStageThreads");
  w.unsigned_number(orphans);
  w.key("notificationEmitFailures");
  w.unsigned_number(app.process().failed_notices.load());
  w.key("machineGpu");
  opt_text(gpu);
  w.key("machineCpu");
  opt_text(cpu);
  w.key("micDeviceName");
  opt_text(mic.name);
  w.key("micDeviceFound");
  w.boolean(mic.found);
  w.key("micDevicePinned");
  w.boolean(mic.pinned);
  w.key("micDeviceReboundByName");
  w.boolean(mic.rebound_by_name);
  w.key("micDeviceFellBack");
  w.boolean(mic.fell_back);
  w.end_object();
  auto text = std::move(w).finish();
  if (!text) return std::unexpected(text.error());
  return commands::RawJson{std::move(*text)};
}

}  // namespace

void add_diagnostics_commands(commands::Registry& registry) {
  registry.add<commands::RawJson>("get_diagnostics_snapshot", diagnostics_snapshot);
  registry.add<HistoryEntryArgs, commands::RawJson>(
      "get_diagnostics_history_entry", kHistoryEntryArgs,
      [](shell::App& app, HistoryEntryArgs args) -> std::expected<commands::RawJson, std::string> {
        auto entry = app.states().services->trace_store->get(args.trace_id);
        if (!entry) return std::unexpected(entry.error().text());
        // The id as received, between plain quotes.
        if (!*entry) return std::unexpected(fmt::format("no history entry found for trace_id \"{}\"", args.trace_id));
        // The texts as recognised and after cleanup, null where none is kept.
        json::Writer w;
        w.begin_object();
        w.key("rawText");
        json::write(w, (*entry)->raw_text);
        w.key("cleanedText");
        json::write(w, (*entry)->cleaned_text);
        w.end_object();
        auto text = std::move(w).finish();
        if (!text) return std::unexpected(text.error());
        return commands::RawJson{std::move(*text)};
      });
}

}  // namespace velto_app_lib::diagnostics
