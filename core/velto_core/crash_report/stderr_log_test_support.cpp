#include "velto_core/crash_report/stderr_log_test_support.hpp"

#include <spdlog/sinks/stdout_sinks.h>
#include <spdlog/spdlog.h>

namespace velto_core::crash_report {

void log_to_stderr(const std::string& name) { spdlog::set_default_logger(spdlog::stderr_logger_mt(name)); }

}  // namespace velto_core::crash_report
