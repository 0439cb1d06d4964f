#pragma once
// What the local model profile remembers about this machine (local-machine.json) and the
// verdicts of its speed checks (local-speed-check.json).
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "velto_app_lib/records/choices.hpp"
#include "velto_core/llm/local_runtime/load_figures.hpp"

namespace velto_app_lib::records {

struct GpuAdapter {
  std::optional<std::string> name;
  std::uint64_t dedicated_mib = 0;
  bool software = false;
  friend bool operator==(const GpuAdapter&, const GpuAdapter&) = default;
};

struct MachineFacts {
  bool apple_silicon = false;
  std::vector<GpuAdapter> adapters;
  std::optional<std::string> chip;
  std::optional<std::uint32_t> ram_gb;
  friend bool operator==(const MachineFacts&, const MachineFacts&) = default;
};

struct BackendProbe {
  ComputeBackend backend = ComputeBackend::Cpu;
  std::optional<std::string> device;
  std::optional<std::uint64_t> device_total_mib;
  friend bool operator==(const BackendProbe&, const BackendProbe&) = default;
};

// What a speed check measured: the key the local runtime forms, kept as the file holds it.
using SpeedCheckKey = velto_core::llm::local_runtime::SpeedCheckKey;
using LocalBackend = velto_core::llm::local_runtime::LocalBackend;

struct StoredVerdict {
  SpeedCheckKey key;
  SpeedVerdict verdict = SpeedVerdict::Stays;
  std::optional<std::uint64_t> short_ms;
  std::optional<std::uint64_t> long_ms;
  friend bool operator==(const StoredVerdict&, const StoredVerdict&) = default;
};

[[nodiscard]] json::Result<MachineFacts> read_machine_facts(const json::Value& v);
[[nodiscard]] json::Result<std::vector<GpuAdapter>> read_gpu_adapters(const json::Value& v);
[[nodiscard]] json::Result<BackendProbe> read_backend_probe(const json::Value& v);
[[nodiscard]] json::Result<ComputeBackend> read_compute_backend(const json::Value& v);
// The whole file's list, in file order; any failure loses the whole list.
[[nodiscard]] json::Result<std::vector<StoredVerdict>> read_stored_verdicts(const json::Value& v);
// The file as its writer leaves it: one compact array.
std::string write_stored_verdicts(const std::vector<StoredVerdict>& verdicts);

}  // namespace velto_app_lib::records

VELTO_JSON_CODEC(velto_app_lib::records::GpuAdapter);
VELTO_JSON_CODEC(velto_app_lib::records::MachineFacts);
VELTO_JSON_CODEC(velto_app_lib::records::BackendProbe);
VELTO_JSON_CODEC(velto_core::llm::local_runtime::SpeedCheckKey);
VELTO_JSON_CODEC(velto_app_lib::records::StoredVerdict);
