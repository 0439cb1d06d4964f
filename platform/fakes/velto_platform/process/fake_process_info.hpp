#pragma once
// A process-information source for tests: whatever the test puts in, read under a lock.
#include <map>

#include "velto_base/sync/mutex.hpp"
#include "velto_platform/process/process_info.hpp"

namespace velto_platform::process {

class FakeProcessInfo final : public ProcessInfo {
 public:
  std::uint32_t current_pid() const override;
  std::optional<ProcessUsage> usage(std::uint32_t pid) override;
  std::vector<ProcessEntry> processes() override;
  MachineSnapshot machine() override;
  std::vector<GpuDevice> gpu_devices(std::size_t limit) override;

  void set_current_pid(std::uint32_t pid);
  // Empty usage: the process cannot be read (it ended).
  void set_usage(std::uint32_t pid, std::optional<ProcessUsage> usage);
  void set_processes(std::vector<ProcessEntry> list);
  void set_machine(MachineSnapshot m);
  void set_gpu_devices(std::vector<GpuDevice> devices);

  // How many times each query ran.
  std::size_t usage_calls() const;
  std::size_t machine_calls() const;
  std::size_t gpu_calls() const;

 private:
  mutable velto_base::sync::Mutex mutex_;
  std::uint32_t pid_ VELTO_GUARDED_BY(mutex_) = 1000;
  std::map<std::uint32_t, ProcessUsage> usage_ VELTO_GUARDED_BY(mutex_);
  std::vector<ProcessEntry> processes_ VELTO_GUARDED_BY(mutex_);
  MachineSnapshot machine_ VELTO_GUARDED_BY(mutex_);
  std::vector<GpuDevice> gpus_ VELTO_GUARDED_BY(mutex_);
  std::size_t usage_calls_ VELTO_GUARDED_BY(mutex_) = 0;
  std::size_t machine_calls_ VELTO_GUARDED_BY(mutex_) = 0;
  std::size_t gpu_calls_ VELTO_GUARDED_BY(mutex_) = 0;
};

}  // namespace velto_platform::process
