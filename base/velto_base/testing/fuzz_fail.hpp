#pragma once
// For fuzz targets: a check of the target's own failed. Says what (and on which input part)
// and aborts, so that the fuzzer keeps the input that broke it.
#include <cstdio>
#include <cstdlib>
#include <string_view>

namespace velto_base::testing {

[[noreturn]] inline void fuzz_fail(std::string_view what, std::string_view detail = {}) {
  if (detail.empty()) {
    std::fprintf(stderr, "%.*s\n", static_cast<int>(what.size()), what.data());
  } else {
    std::fprintf(stderr, "%.*s: %.*s\n", static_cast<int>(what.size()), what.data(),
                 static_cast<int>(detail.size()), detail.data());
  }
  std::abort();
}

}  // namespace velto_base::testing
