#pragma once
// The machine a trace was recorded on, and the model placements traces carry.
#include <cstdint>
#include <optional>
#include <string>
#include <utility>

namespace velto_core::trace {

struct MachineInfo {
  std::string os;                         // the operating-system family the builder names
  std::optional<std::string> chip;        // the first logical processor's brand, trimmed
  std::optional<std::uint32_t> ram_gb;    // installed memory, whole GiB (rounded down)
  std::optional<std::string> gpu;         // the first graphics adapter's name
  std::optional<std::string> os_version;  // distribution, version and kernel release
  friend bool operator==(const MachineInfo&, const MachineInfo&) = default;
};

// The operating-system name every trace builder of this platform passes to machine_info.
inline constexpr const char* kOsName = "linux";

// A deep copy of all five fields.
inline MachineInfo clone_machine_info(const MachineInfo& m) { return m; }

// Where one model was loaded and what the load cost.
struct ModelPlacement {
  std::string model_id;
  std::string backend;                    // execution provider or local runtime backend
  std::optional<std::string> device;      // speech models never report one
  std::uint64_t load_ms = 0;              // 0 when no load belongs to this record
  std::optional<std::uint32_t> device_bytes_mib;
  std::optional<std::uint32_t> ram_bytes_mib;
  std::optional<std::pair<std::uint32_t, std::uint32_t>> layers_offloaded;  // offloaded, total
  std::optional<std::uint32_t> device_free_before_mib;
  friend bool operator==(const ModelPlacement&, const ModelPlacement&) = default;
};

// The placement of a loaded speech model: `ram_mib` is kept only when the model runs on the
// CPU, and speech runtimes report no device figures.
ModelPlacement model_placement_new(std::string model_id, std::string backend, std::optional<std::uint32_t> ram_mib,
                                   std::uint64_t load_ms);

}  // namespace velto_core::trace
