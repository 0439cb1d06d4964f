#include "velto_app_lib/diagnostics/diagnostics_commands.hpp"

#include <fmt/format.h>

#include <optional>
#include <string>

#include "velto_app_lib/commands/registry.hpp"
#include "velto_app_lib/hotkey/hotkey_state.hpp"
#include "velto_app_lib/shell/app.hpp"
#include "velto_base/json/codec.hpp"
#include "velto_core/history/trace_store.hpp"

namespace velto_app_lib::diagnostics {
namespace {

namespace json = velto_base::json;

struct HistoryEntryArgs {
  std::string trace_id;
};
constexpr auto kHistoryEntryArgs = json::Fields{json::req("traceId", &HistoryEntryArgs::trace_id)};

}  // namespace

void add_diagnostics_commands(commands::Registry& registry) {
  registry.add<HistoryEntryArgs, commands::RawJson>(
      "get_diagnostics_history_entry", kHistoryEntryArgs,
      [](shell::App& app, HistoryEntryArgs args) -> std::expected<commands::RawJson, std::string> {
        auto hotkeys = app.states().hotkeys.get();
        if (!hotkeys || !hotkeys->trace_store) {
          return std::unexpected(std::string(
              "push-to-talk is not available this session (hotkey initialisation failed at startup); history is "
              "unavailable"));
        }
        auto entry = hotkeys->trace_store->get(args.trace_id);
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
