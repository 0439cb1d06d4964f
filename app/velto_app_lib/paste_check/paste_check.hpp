#pragma once
// The facts of the paste check screen: versions, the latest clipboard fallback, the outcomes
// of the newest dictations and a plain-text block for a problem report.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "velto_core/trace/values.hpp"
#include "velto_base/json/codec.hpp"

namespace velto_app_lib::shell {
class App;
}
namespace velto_app_lib::commands {
class Registry;
}

namespace velto_app_lib::paste_check {

struct LastFallback {
  std::uint64_t at_unix_ms = 0;
  std::optional<velto_core::trace::ClipboardFallbackCause> cause;
};

struct PasteCheckFacts {
  std::string app_version;
  std::optional<std::string> os_version;
  std::optional<bool> accessibility;
  std::optional<bool> temporary_location;
  std::optional<std::string> last_cause;
  std::optional<std::uint64_t> last_at_unix_ms;
  std::vector<std::string> recent_outcomes;
  std::string details;
};

PasteCheckFacts build_paste_check_facts(std::string app_version, std::optional<std::string> os_version,
                                        std::vector<std::string> recent_outcomes, std::optional<LastFallback> last,
                                        std::optional<bool> accessibility, std::optional<bool> temporary_location);

// `opened`: the screen has just opened, which counts one use of the feature.
PasteCheckFacts paste_check_facts(shell::App& app, bool opened);

void register_paste_check_commands(commands::Registry& registry);

}  // namespace velto_app_lib::paste_check

VELTO_JSON_CODEC(velto_app_lib::paste_check::PasteCheckFacts);
