/*
 * Answers the two commands of the diagnostics page. The snapshot command gathers figures from the
 * settings, the machine, the running services and the process counters into local values, then
 * fills one record that the field tables below turn into JSON. The history command takes a trace
 * id and returns the texts kept for that dictation. Both read the trace store of the app's
 * services, so the services have to be started before either command runs.
 */
#include "velto_app_lib/diagnostics/diagnostics_commands.hpp"

#include <fmt/format.h>

#include <optional>
#include <string>

#include "velto_app_lib/commands/registry.hpp"
#include "velto_app_lib/dictation/dictation_keys.hpp"
#include "velto_app_lib/dictation/dictation_services.hpp"
#include "velto_app_lib/machine/machine.hpp"
#include "velto_app_lib/permissions/diagnostics_facts.hpp"
#include "velto_app_lib/services/app_services.hpp"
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

// The trace id is required and must be a JSON string: the number 7 is refused while the arguments
// are read, before the history is looked at.
struct HistoryEntryArgs {
  std::string trace_id;
};
constexpr auto kHistoryEntryArgs = json::Fields{json::req("traceId", &HistoryEntryArgs::trace_id)};

// How dictation has gone since start, read from what other parts keep; a figure whose source is
// absent is empty, and only a history store that cannot answer fails the whole snapshot.
std::expected<DiagnosticsSnapshot, std::string> diagnostics_snapshot(shell::App& app) {
  // The settings state is needed for the microphone order further down, and an error from this
  // lookup ends the command too.
  auto st = commands::need_state(app.states().settings, "state", "get_diagnostics_snapshot");
  if (!st) return std::unexpected(st.error());
  auto platform = app.states().machine.get();
  // Used only for the wording of the permission report below; it does not change the reported
  // state.
  const bool has_microphone = platform && platform->audio &&
                              platform->audio->default_device(velto_platform::audio::Direction::Input) != nullptr;
  std::vector<permissions::DiagnosticsTraceRow> rows;
  double cost = 0;
  std::uint64_t orphans = 0;
  {
    const auto& services = *app.states().services;
    // Asks for 20 dictations at most, which bounds the size of the answer however long the history
    // is.
    auto recent = services.trace_store->recent(20);
    if (!recent) return std::unexpected(recent.error().text());
    for (const auto& entry : *recent) rows.push_back(permissions::diagnostics_recent_outcome(entry));
    orphans = services.reap_count->load();
    cost = dictation::session_cost_usd(app);
  }
  // Both stay empty without a sampler. Of several adapters only the first one's name is reported,
  // and the check for an empty list has to come before front().
  std::optional<std::string> gpu, cpu;
  if (platform && platform->sampler) {
    auto adapters = platform->sampler->gpu_adapters_snapshot();
    if (!adapters.empty()) gpu = adapters.front().name;
    cpu = platform->sampler->cpu_label();
  }
  // The device order is copied out under the settings lock, and the lock is released at the end of
  // the block, so the audio devices are queried below without holding up other users of the
  // settings.
  std::vector<velto_core::config::InputDeviceEntry> order;
  {
    settings::AppState& state = st->get();
    velto_base::sync::LockGuard lock(state.settings_lock);
    order = state.config.input_device_order;
  }
  // Without an audio backend these facts keep their default values, and the snapshot is still
  // returned.
  permissions::DiagnosticsMicFacts mic;
  if (platform && platform->audio) {
    mic = permissions::diagnostics_mic_facts(velto_core::capture::device_snapshot(*platform->audio, order));
  }

  DiagnosticsSnapshot snap;
  // The state is Unknown on every call, because a missing answer from the system must not read as
  // a denial. Only the last sentence of the detail varies, with whether a default input device
  // exists. The accessibility report is left unset.
  snap.permissions.mic = records::PermissionReport{
      records::PermissionState::Unknown, "Microphone: couldn't check",
      std::string("This system cannot report microphone access, so this is not a denial. ") +
          (has_microphone ? "Velto can see a microphone device." : "No microphone device is currently connected."),
      {}};
  snap.session_cost_usd_since_launch = cost;
  // The rows and the strings below are moved into the record, so the locals must not be read after
  // this point.
  snap.history_traces = std::move(rows);
  snap.orphaned_stage_threads = orphans;
  snap.notification_emit_failures = app.process().failed_notices.load();
  snap.machine_gpu = std::move(gpu);
  snap.machine_cpu = std::move(cpu);
  snap.mic_device_name = std::move(mic.name);
  snap.mic_device_found = mic.found;
  snap.mic_device_pinned = mic.pinned;
  snap.mic_device_rebound_by_name = mic.rebound_by_name;
  snap.mic_device_fell_back = mic.fell_back;
  return snap;
}

constexpr auto kDiagnosticsPermissions = json::Fields{json::req("mic", &DiagnosticsPermissions::mic),
                                                      json::req("accessibility", &DiagnosticsPermissions::accessibility)};
// These keys are what the page reads, and they are written in this order; the test compares a
// stretch of the text from sessionCostUsdSinceLaunch to orphanedStageThreads.
constexpr auto kDiagnosticsSnapshot = json::Fields{
    json::req("permissions", &DiagnosticsSnapshot::permissions),
    json::req("sessionCostUsdSinceLaunch", &DiagnosticsSnapshot::session_cost_usd_since_launch),
    json::req("historyTraces", &DiagnosticsSnapshot::history_traces),
    json::req("orphanedStageThreads", &DiagnosticsSnapshot::orphaned_stage_threads),
    json::req("notificationEmitFailures", &DiagnosticsSnapshot::notification_emit_failures),
    json::req("machineGpu", &DiagnosticsSnapshot::machine_gpu),
    json::req("machineCpu", &DiagnosticsSnapshot::machine_cpu),
    json::req("micDeviceName", &DiagnosticsSnapshot::mic_device_name),
    json::req("micDeviceFound", &DiagnosticsSnapshot::mic_device_found),
    json::req("micDevicePinned", &DiagnosticsSnapshot::mic_device_pinned),
    json::req("micDeviceReboundByName", &DiagnosticsSnapshot::mic_device_rebound_by_name),
    json::req("micDeviceFellBack", &DiagnosticsSnapshot::mic_device_fell_back),
};
// An empty text is written as null and its key stays in the answer, as with
// {"rawText":null,"cleanedText":null}.
constexpr auto kHistoryTexts =
    json::Fields{json::req("rawText", &HistoryTexts::raw_text), json::req("cleanedText", &HistoryTexts::cleaned_text)};

}  // namespace

void add_diagnostics_commands(commands::Registry& registry) {
  registry.add<DiagnosticsSnapshot>("get_diagnostics_snapshot", diagnostics_snapshot);
  registry.add<HistoryEntryArgs, HistoryTexts>(
      "get_diagnostics_history_entry", kHistoryEntryArgs,
      [](shell::App& app, HistoryEntryArgs args) -> std::expected<HistoryTexts, std::string> {
        // The result has two layers: the outer one fails when the store cannot answer, the inner
        // one is empty when no entry has this id. The outer check must come first, since the inner
        // value exists only on success.
        auto entry = app.states().services->trace_store->get(args.trace_id);
        if (!entry) return std::unexpected(entry.error().text());
        // The id as received, between plain quotes.
        if (!*entry) return std::unexpected(fmt::format("no history entry found for trace_id \"{}\"", args.trace_id));
        // An entry that was kept without its texts succeeds with both fields empty, which sets it
        // apart from a missing entry.
        return HistoryTexts{(*entry)->raw_text, (*entry)->cleaned_text};
      });
}

}  // namespace velto_app_lib::diagnostics

VELTO_JSON_RECORD(velto_app_lib::diagnostics::DiagnosticsPermissions, "struct DiagnosticsPermissions",
                  velto_app_lib::diagnostics::kDiagnosticsPermissions)
VELTO_JSON_RECORD(velto_app_lib::diagnostics::DiagnosticsSnapshot, "struct DiagnosticsSnapshot",
                  velto_app_lib::diagnostics::kDiagnosticsSnapshot)
VELTO_JSON_RECORD(velto_app_lib::diagnostics::HistoryTexts, "struct HistoryTexts", velto_app_lib::diagnostics::kHistoryTexts)
