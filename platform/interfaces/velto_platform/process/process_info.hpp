#pragma once
// What the system says about processes, processors, memory and graphics adapters. Every
// query answers what it can read; nothing here fails loudly.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace velto_platform::process {

struct ProcessUsage {
  std::uint64_t rss_bytes = 0;  // resident memory
  std::uint64_t cpu_ms = 0;     // user plus system time since the process started
  // When the process started, in clock ticks since boot: tells a reused process id apart.
  std::uint64_t start_ticks = 0;
};

struct ProcessEntry {
  std::uint32_t pid = 0;
  std::optional<std::uint32_t> parent;
  std::string name;  // the executable's name, not cut to the kernel's 15 bytes
};

struct MachineSnapshot {
  // One name per logical processor, in the system's order (empty names where none is given).
  std::vector<std::string> cpu_names;
  std::uint64_t total_memory_bytes = 0;  // 0 when unreadable
  std::optional<std::string> os_version;
};

struct GpuDevice {
  std::string description;
  std::uint64_t dedicated_bytes = 0;  // 0 where the driver does not say
  bool software = false;              // a firmware framebuffer or virtual device, no real GPU
};

class ProcessInfo {
 public:
  virtual ~ProcessInfo() = default;
  virtual std::uint32_t current_pid() const = 0;
  // Empty when the process is gone or cannot be read.
  virtual std::optional<ProcessUsage> usage(std::uint32_t pid) = 0;
  // Every process the system lists, with names and parents only.
  virtual std::vector<ProcessEntry> processes() = 0;
  virtual MachineSnapshot machine() = 0;
  // At most `limit`, in the system's order; empty on any failure.
  virtual std::vector<GpuDevice> gpu_devices(std::size_t limit) = 0;
};

}  // namespace velto_platform::process
