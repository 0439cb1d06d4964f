#include "velto_core/trace/machine_info.hpp"

namespace velto_core::trace {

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
