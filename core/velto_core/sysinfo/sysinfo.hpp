#pragma once
// Process and machine sampling shared by traces, telemetry, the meeting phase meter, the local
// model profile and diagnostics. Samples are cheap and repeatable; the machine's facts and
// adapters are read once per run.
#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "velto_platform/process/process_info.hpp"
#include "velto_base/sync/mutex.hpp"

namespace velto_core::sysinfo {

struct ProcessSample {
  std::uint64_t rss_mb = 0;  // resident memory, whole MiB
  std::uint64_t cpu_ms = 0;  // user plus system CPU time since the process started
  bool operator==(const ProcessSample&) const = default;
};

// (process id, cpu_ms) of one web view process.
using WebviewCpuSample = std::pair<std::uint32_t, std::uint64_t>;

struct SystemFacts {
  std::optional<std::string> chip;  // the first processor's name, trimmed
  std::optional<std::string> os_version;
  std::optional<std::uint32_t> ram_gb;  // whole GiB; absent when the total reads 0
  unsigned logical_cpus = 0;
  bool operator==(const SystemFacts&) const = default;
};

struct GpuAdapter {
  std::optional<std::string> name;
  std::uint64_t dedicated_mib = 0;
  bool software = false;
  bool operator==(const GpuAdapter&) const = default;
};

inline constexpr std::size_t kMaxGpuAdapters = 16;
// The web view's helper processes (WebKitGTK), matched without regard to ASCII case.
inline constexpr std::array<std::string_view, 3> kWebviewProcessNames = {"WebKitWebProcess", "WebKitNetworkProcess",
                                                                         "WebKitGPUProcess"};

// "{chip} · {n} threads" ("1 thread" for one, the chip alone for 0); absent without a chip.
std::optional<std::string> cpu_label_for(const SystemFacts& facts);
SystemFacts system_facts_from(const velto_platform::process::MachineSnapshot& machine);
GpuAdapter gpu_adapter_from(const velto_platform::process::GpuDevice& device);

// The samplers over one process-information source. The program uses the process-wide one
// below; tests build their own over a fake.
class Sampler {
 public:
  explicit Sampler(std::shared_ptr<velto_platform::process::ProcessInfo> info);

  // Refreshes this one process. Absent when it cannot be read (it ended: it is forgotten) or
  // its memory reads 0; absent once when its id now names another process (another start
  // time), whose figures the next call gives.
  std::optional<ProcessSample> sample_process_resources(std::uint32_t pid);
  // CPU time of every web view process descended from this program (within 32 generations).
  std::vector<WebviewCpuSample> webview_cpu_samples();
  // Read at first use and kept for the run.
  const SystemFacts& system_facts();
  std::optional<std::string> cpu_label();
  std::vector<GpuAdapter> gpu_adapters_snapshot();

  velto_platform::process::ProcessInfo& info() { return *info_; }

 private:
  std::shared_ptr<velto_platform::process::ProcessInfo> info_;
  velto_base::sync::Mutex samples_mutex_;
  std::unordered_map<std::uint32_t, velto_platform::process::ProcessUsage> samples_
      VELTO_GUARDED_BY(samples_mutex_);  // the live ones
  velto_base::sync::Mutex webview_mutex_;  // one walk of the process table at a time
  std::once_flag facts_once_;
  SystemFacts facts_;
  std::once_flag adapters_once_;
  std::vector<GpuAdapter> adapters_;
};

}  // namespace velto_core::sysinfo
