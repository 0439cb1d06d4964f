#pragma once
// Child processes started by fork and exec with the steps of the interface; SIGPIPE is ignored
// in this process from the first use on.
#include <memory>

#include "velto_platform/child_process/child_process.hpp"

namespace velto_platform::child_process {

std::shared_ptr<ProcessSpawner> linux_process_spawner();

}  // namespace velto_platform::child_process
