#include "velto_core/trace/machine_info.hpp"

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

ModelPlacement model_placement_new(std::string model_id, std::string backend, std::optional<std::uint32_t> ram_mib,
                                   std::uint64_t load_ms) {
  ModelPlacement placement;
  placement.model_id = std::move(model_id);
  placement.load_ms = load_ms;
  // Only a CPU run holds its weights in system memory; speech runtimes report no device figures.
  if (backend == "cpu") placement.ram_bytes_mib = ram_mib;
  placement.backend = std::move(backend);
  return placement;
}

}  // namespace velto_core::trace
