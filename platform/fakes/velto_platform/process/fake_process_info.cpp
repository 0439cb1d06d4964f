/*
 * Answers process, machine and GPU queries from values that the setters replace, so a test decides
 * what each query returns. Every method holds the one mutex for its whole body and returns by
 * value, so a result already handed out does not change when a setter runs later. The usage,
 * machine and GPU queries also count their calls under that lock.
 */
#include "velto_platform/process/fake_process_info.hpp"

#include "velto_base/sync/mutex.hpp"

namespace velto_platform::process {

std::uint32_t FakeProcessInfo::current_pid() const {
  velto_base::sync::LockGuard lock(mutex_);
  return pid_;
}

std::optional<ProcessUsage> FakeProcessInfo::usage(std::uint32_t pid) {
  velto_base::sync::LockGuard lock(mutex_);
  // Counted before the lookup, so a query for an unknown pid counts too.
  ++usage_calls_;
  auto it = usage_.find(pid);
  if (it == usage_.end()) return std::nullopt;
  return it->second;
}

std::vector<ProcessEntry> FakeProcessInfo::processes() {
  velto_base::sync::LockGuard lock(mutex_);
  return processes_;
}

MachineSnapshot FakeProcessInfo::machine() {
  velto_base::sync::LockGuard lock(mutex_);
  ++machine_calls_;
  return machine_;
}

std::vector<GpuDevice> FakeProcessInfo::gpu_devices(std::size_t limit) {
  velto_base::sync::LockGuard lock(mutex_);
  ++gpu_calls_;
  // The copy is cut, not the stored list: with three devices and a limit of 1 this call returns
  // the first, and a later call with a limit of 5 still returns all three.
  auto out = gpus_;
  if (out.size() > limit) out.resize(limit);
  return out;
}

void FakeProcessInfo::set_current_pid(std::uint32_t pid) {
  velto_base::sync::LockGuard lock(mutex_);
  pid_ = pid;
}

void FakeProcessInfo::set_usage(std::uint32_t pid, std::optional<ProcessUsage> usage) {
  velto_base::sync::LockGuard lock(mutex_);
  // An empty value erases the pid, so usage() then answers nullopt; erasing a pid that was never
  // set does nothing.
  if (usage) usage_[pid] = *usage; else usage_.erase(pid);
}

void FakeProcessInfo::set_processes(std::vector<ProcessEntry> list) {
  velto_base::sync::LockGuard lock(mutex_);
  processes_ = std::move(list);
}

void FakeProcessInfo::set_machine(MachineSnapshot m) {
  velto_base::sync::LockGuard lock(mutex_);
  machine_ = std::move(m);
}

void FakeProcessInfo::set_gpu_devices(std::vector<GpuDevice> devices) {
  velto_base::sync::LockGuard lock(mutex_);
  gpus_ = std::move(devices);
}

std::size_t FakeProcessInfo::usage_calls() const {
  velto_base::sync::LockGuard lock(mutex_);
  return usage_calls_;
}
std::size_t FakeProcessInfo::machine_calls() const {
  velto_base::sync::LockGuard lock(mutex_);
  return machine_calls_;
}
std::size_t FakeProcessInfo::gpu_calls() const {
  velto_base::sync::LockGuard lock(mutex_);
  return gpu_calls_;
}

}  // namespace velto_platform::process
