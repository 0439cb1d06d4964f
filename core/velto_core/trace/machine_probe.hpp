#pragma once
// The trace record of the machine this program runs on, read through the machine sampler.
#include <string>

#include "velto_core/trace/machine_info.hpp"

namespace velto_core::sysinfo {
class Sampler;
}

namespace velto_core::trace {

// A MachineInfo for `os` from the sampler's machine facts and first graphics adapter, both
// read once per sampler by whichever caller is first; afterwards only cached texts are copied.
// Never fails: a fact that cannot be had stays absent.
MachineInfo machine_info(std::string os, sysinfo::Sampler& sampler);

}  // namespace velto_core::trace
