#include "velto_core/trace/machine_probe.hpp"

#include "velto_core/sysinfo/sysinfo.hpp"

namespace velto_core::trace {

MachineInfo machine_info(std::string os, sysinfo::Sampler& sampler) {
  const auto& facts = sampler.system_facts();
  MachineInfo info{std::move(os), facts.chip, facts.ram_gb, std::nullopt, facts.os_version};
  // No adapter is skipped for being a software one: the first listed is the one reported.
  const auto adapters = sampler.gpu_adapters_snapshot();
  if (!adapters.empty()) info.gpu = adapters.front().name;
  return info;
}

}  // namespace velto_core::trace
