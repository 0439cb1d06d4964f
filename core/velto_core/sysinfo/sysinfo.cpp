/*
 * Turns raw readings from one process-information source into samples, labels and adapter records.
 * Samples of a single process pass through a map of last readings, guarded by its own mutex, whose
 * start times reveal a reused id. The web view listing has a separate mutex and leaves that map
 * alone. Machine facts and adapters are each filled under a once flag and not written afterwards,
 * so later calls read them without a lock.
 */
#include "velto_core/sysinfo/sysinfo.hpp"

#include <fmt/format.h>

#include "velto_base/text/utf8.hpp"
#include "velto_core/sysinfo/process_probe.hpp"
#include "velto_base/sync/mutex.hpp"

namespace velto_core::sysinfo {
namespace {

namespace proc = velto_platform::process;

// Processor and adapter names are shown to the user: any Unicode white space at the ends goes.
using velto_base::text::trim;

std::optional<std::string> non_empty(std::string_view s) {
  if (s.empty()) return std::nullopt;
  return std::string(s);
}

}  // namespace

std::optional<std::string> cpu_label_for(const SystemFacts& facts) {
  if (!facts.chip) return std::nullopt;
  // Facts can be filled in by hand as well as by system_facts_from, so the name is trimmed here
  // too.
  const auto chip = trim(*facts.chip);
  if (chip.empty()) return std::nullopt;
  if (facts.logical_cpus == 0) return std::string(chip);
  if (facts.logical_cpus == 1) return fmt::format("{} \u00b7 1 thread", chip);
  return fmt::format("{} \u00b7 {} threads", chip, facts.logical_cpus);
}

SystemFacts system_facts_from(const proc::MachineSnapshot& machine) {
  SystemFacts f;
  if (!machine.cpu_names.empty()) f.chip = non_empty(trim(machine.cpu_names.front()));
  f.os_version = machine.os_version;
  // The shift rounds down: 512 MiB gives a present 0, while a total of 0 bytes leaves the field
  // absent.
  if (machine.total_memory_bytes > 0) f.ram_gb = static_cast<std::uint32_t>(machine.total_memory_bytes >> 30);
  // Counts blank names too: four entries of which only the first has text still make 4.
  f.logical_cpus = static_cast<unsigned>(machine.cpu_names.size());
  return f;
}

GpuAdapter gpu_adapter_from(const proc::GpuDevice& device) {
  std::string_view text = device.description;
  // Without a NUL, find returns npos and the whole text stays. The cut comes before the trim, so
  // that blanks just ahead of the NUL go as well.
  text = text.substr(0, text.find('\0'));
  return GpuAdapter{non_empty(trim(text)), device.dedicated_bytes >> 20, device.software};
}

Sampler::Sampler(std::shared_ptr<proc::ProcessInfo> info) : info_(std::move(info)) {}

std::optional<ProcessSample> Sampler::sample_process_resources(std::uint32_t pid) {
  velto_base::sync::LockGuard lock(samples_mutex_);
  // Read under the lock, so that two callers asking for one id cannot store their readings in the
  // wrong order.
  auto fresh = info_->usage(pid);
  auto it = samples_.find(pid);
  // A process that ended is forgotten, and so is one whose id now names another process
  // (another start time): its figures would be read as the old one's.
  if (!fresh) {
    if (it != samples_.end()) samples_.erase(it);
    return std::nullopt;
  }
  // Worked out before the store below, which overwrites the old start time and, when it inserts,
  // may invalidate the iterator.
  const bool reused = it != samples_.end() && it->second.start_ticks != fresh->start_ticks;
  // Stored even when this call returns nothing, so that the next one compares with the new start
  // time.
  samples_[pid] = *fresh;
  if (reused || fresh->rss_bytes == 0) return std::nullopt;
  return ProcessSample{fresh->rss_bytes >> 20, fresh->cpu_ms};
}

std::vector<WebviewCpuSample> Sampler::webview_cpu_samples() {
  const auto self = info_->current_pid();
  velto_base::sync::LockGuard lock(webview_mutex_);
  const auto list = info_->processes();
  ParentTable parents;
  parents.reserve(list.size());
  for (const auto& p : list) parents.emplace(p.pid, p.parent);
  std::vector<WebviewCpuSample> out;
  for (auto pid : named_descendant_pids(list, kWebviewProcessNames, parents, self)) {
    // One that ended since the listing is skipped.
    if (auto u = info_->usage(pid)) out.emplace_back(pid, u->cpu_ms);
  }
  return out;
}

const SystemFacts& Sampler::system_facts() {
  // If the read throws, the flag stays unset and the next call tries again.
  std::call_once(facts_once_, [&] { facts_ = system_facts_from(info_->machine()); });
  return facts_;
}

std::optional<std::string> Sampler::cpu_label() { return cpu_label_for(system_facts()); }

std::vector<GpuAdapter> Sampler::gpu_adapters_snapshot() {
  std::call_once(adapters_once_, [&] {
    for (const auto& d : info_->gpu_devices(kMaxGpuAdapters)) {
      if (adapters_.size() == kMaxGpuAdapters) break;
      adapters_.push_back(gpu_adapter_from(d));
    }
  });
  return adapters_;
}

}  // namespace velto_core::sysinfo
