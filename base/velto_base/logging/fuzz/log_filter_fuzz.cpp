// The VELTO_LOG directives over arbitrary text: parsing never crashes or hangs, a filter that
// parses answers for any target, a level enabled for a target stays enabled at every higher
// level, and reading the variable falls back to the built-in filter rather than failing.
#include <stdlib.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "velto_base/logging/filter.hpp"

namespace {

using velto_base::logging::Filter;
using velto_base::logging::Level;

constexpr Level kLevels[] = {Level::Trace, Level::Debug, Level::Info, Level::Warn, Level::Error};

void check_levels(const Filter& filter, std::string_view target) {
  bool enabled = false;
  for (Level level : kLevels) {
    const bool now = filter.enabled(target, level);
    if (enabled && !now) {
      std::fprintf(stderr, "a higher level is filtered out for %.*s\n", static_cast<int>(target.size()), target.data());
      std::abort();
    }
    enabled = now;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  if (auto filter = Filter::parse(text)) {
    // Every word of the text, and its sub-modules, as a target asked about.
    std::size_t start = 0;
    while (start <= text.size()) {
      auto end = text.find_first_of(",= \t", start);
      if (end == std::string_view::npos) end = text.size();
      const std::string_view word = text.substr(start, end - start);
      check_levels(*filter, word);
      check_levels(*filter, std::string(word) + "::sub");
      start = end + 1;
    }
    check_levels(*filter, "");
    check_levels(*filter, "velto_core::capture");
  }
  // The variable as the program reads it (a C string: up to the first NUL).
  const std::string value(text.substr(0, text.find('\0')));
  ::setenv(velto_base::logging::kFilterEnvVar, value.c_str(), 1);
  check_levels(Filter::from_env(), "velto_asr::hub");
  return 0;
}
