#pragma once
// The Linux backend of the process and machine queries.
#include <filesystem>
#include <memory>

#include "velto_platform/process/process_info.hpp"

namespace velto_platform::process {

// Where the Linux backend reads from; tests point it at a made-up tree.
struct LinuxRoots {
  std::filesystem::path proc = "/proc";
  std::filesystem::path sys_drm = "/sys/class/drm";
  std::filesystem::path os_release = "/etc/os-release";
};

// /proc for processes, processors and memory; /sys/class/drm for graphics adapters.
std::shared_ptr<ProcessInfo> linux_process_info(LinuxRoots roots = {});

}  // namespace velto_platform::process
