#pragma once
// The process probe the meeting watchdog and the notes pass sample through, and the filter
// that finds a program's descendants by name.
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "velto_core/sysinfo/sysinfo.hpp"

namespace velto_core::sysinfo {

// Process id to parent id (absent for a process without one).
using ParentTable = std::unordered_map<std::uint32_t, std::optional<std::uint32_t>>;

// Ids of the listed processes whose name is one of `names` (ASCII case folded, all else
// exact) and whose chain of parents reaches `ancestor` within 32 steps; in list order. The
// ancestor itself is never among them.
std::vector<std::uint32_t> named_descendant_pids(std::span<const velto_platform::process::ProcessEntry> processes,
                                                 std::span<const std::string_view> names, const ParentTable& parents,
                                                 std::uint32_t ancestor);

class ProcessProbe {
 public:
  virtual ~ProcessProbe() = default;
  virtual std::optional<ProcessSample> sample_self() = 0;
  virtual std::optional<ProcessSample> sample_pid(std::uint32_t pid) = 0;
  virtual std::vector<WebviewCpuSample> webview_cpu_samples() = 0;
};

// The probe over the program's sampler.
class SystemProcessProbe final : public ProcessProbe {
 public:
  explicit SystemProcessProbe(Sampler& sampler) : sampler_(&sampler) {}
  std::optional<ProcessSample> sample_self() override;
  std::optional<ProcessSample> sample_pid(std::uint32_t pid) override;
  std::vector<WebviewCpuSample> webview_cpu_samples() override;

 private:
  Sampler* sampler_;
};

}  // namespace velto_core::sysinfo
