#pragma once
// What the local model server's own log lines say about its model load, the key a speed-check
// verdict was measured under, and the local cleanup sizes a machine offers.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "velto_core/llm/local_model.hpp"
#include "velto_core/llm/local_runtime/launch_plan.hpp"

namespace velto_core::llm::local_runtime {

struct DeviceLine {
  std::string name;
  std::string description;
  std::uint32_t free_mib = 0;
};

struct BufferLine {
  std::string name;
  double size_mib = 0;
};

struct LoadFigures {
  static constexpr std::size_t kMaxEntries = 64;
  std::vector<DeviceLine> devices;
  std::vector<BufferLine> buffers;
  std::optional<std::pair<std::uint32_t, std::uint32_t>> layers;  // offloaded, total
};

// Updates the figures from one line; lines that match nothing leave them alone.
void note_sidecar_log_line(LoadFigures& figures, std::string_view line);

struct BackendProbe {
  std::optional<std::string> device;
  LocalBackend backend = LocalBackend::Cpu;
  std::optional<std::uint64_t> device_total_mib;
  friend bool operator==(const BackendProbe&, const BackendProbe&) = default;
};

inline constexpr std::string_view kRuntimeBuildTag = "b11382";

struct SpeedCheckKey {
  std::string model;
  std::string prompt;
  LocalBackend backend = LocalBackend::Cpu;
  std::optional<std::string> device;
  std::string runtime;
  friend bool operator==(const SpeedCheckKey&, const SpeedCheckKey&) = default;
};

// `runtime`: the build tag of the server the verdict is for (the pinned one unless the user runs
// a server of their own).
SpeedCheckKey speed_check_key(const ModelTableEntry& entry, const BackendProbe& probe,
                              std::string_view runtime = kRuntimeBuildTag);

enum class LocalCleanupSize : std::uint8_t { Small, Large };
std::vector<std::pair<LocalCleanupSize, ModelTableEntry>> local_cleanup_size_options(const ModelTable& table);

}  // namespace velto_core::llm::local_runtime
