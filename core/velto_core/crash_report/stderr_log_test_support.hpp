#pragma once
// For tests only: a death test's child logs to standard error, where the parent reads it.
#include <string>

namespace velto_core::crash_report {

// Makes a new logger named `name`, writing to standard error, the process's default one.
void log_to_stderr(const std::string& name);

}  // namespace velto_core::crash_report
