#pragma once
// The fuzz targets of one replay program, by name: each target's entry is renamed when it is
// built into the program (its LLVMFuzzerTestOneInput becomes velto_fuzz_entry_<name>).
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace velto_fuzz_replay {

struct Target {
  std::string_view name;
  int (*run)(const std::uint8_t* data, std::size_t size);
};

// Generated with the program: its targets.
std::span<const Target> targets();

}  // namespace velto_fuzz_replay
