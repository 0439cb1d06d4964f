#pragma once
// Which events reach the log outputs: comma-separated directives, each "level" or
// "target=level" (trace, debug, info, warn, error, off). The most specific target wins; a
// target covers itself and its sub-modules ("velto_core" covers "velto_core::capture").
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "velto_base/logging/log.hpp"

namespace velto_base::logging {

// The environment variable whose directives replace the built-in default.
inline constexpr const char* kFilterEnvVar = "VELTO_LOG";
// Targets of the inference runtime's log bridge and of the model-hub downloader, which
// are chatty at info.
inline constexpr const char* kOnnxRuntimeLogTarget = "onnxruntime";
inline constexpr const char* kModelHubTarget = "velto_asr::hub";
inline constexpr const char* kDefaultFilter = "info,onnxruntime=warn,velto_asr::hub=warn";

class Filter {
 public:
  // Empty when any directive does not parse.
  static std::optional<Filter> parse(std::string_view directives);
  static Filter built_in();
  // The variable's directives when it is set, valid UTF-8 and parses; else the built-in default.
  static Filter from_env();

  bool enabled(std::string_view target, Level level) const;

 private:
  struct Directive {
    std::string target;  // empty: every target
    std::optional<Level> level;  // empty: off
  };
  std::vector<Directive> directives_;
};

// The filter that decides what reaches the outputs (the built-in default until replaced).
// Capture sinks see every event regardless.
void install_filter(Filter filter);
const Filter& active_filter();

}  // namespace velto_base::logging
