#include "velto_core/crash_report/reporter_test_support.hpp"

#include <utility>

#include "velto_core/crash_report/panic.hpp"

namespace velto_core::crash_report::reporter_tests {

ReporterFixture::ReporterFixture() = default;
ReporterFixture::~ReporterFixture() = default;

void ReporterFixture::SetUp() {
  reporter.config = {crashes, std::nullopt, journal};
  reporter.machine = trace::MachineInfo{"linux"};
  reporter.previous = RunMarker{1111, "2.10.3+old0001", trace::Capability::Dictation};
  reporter.current_pid = 2222;
}

void ReporterFixture::panic_file(std::uint64_t ms, std::uint32_t pid, const char* message) {
  CrashReport r{ms, "2.10.3+old0001", "velto-audio-worker", message, "src/a.cpp:1:2", "", pid,
                trace::Capability::Meeting, true};
  ASSERT_TRUE(save_panic_report(crashes, r).has_value());
}

velto_platform::crash::CoredumpRecord ReporterFixture::coredump(std::string cursor, std::uint32_t pid,
                                                                std::string signal) {
  return {std::move(cursor),
          {{"COREDUMP_EXE", "/opt/velto/velto_app"},
           {"COREDUMP_PID", std::to_string(pid)},
           {"COREDUMP_SIGNAL_NAME", std::move(signal)},
           {"COREDUMP_SIGNAL", "6"},
           {"MESSAGE",
            "Process 1111 (velto_app) of user 1000 dumped core.\n\nStack trace of thread 1111:\n"
            "#0  0x00007f0000001000 raise (libc.so.6 + 0x3c0d7)\n"
            "#1  0x0000555500002000 n/a (velto_app + 0x2a1f)\n"
            "#2  0x0000555500003000 velto::crash;here (velto_app + 0x3b00)\n\n"
            "Stack trace of thread 1112:\n#0  0x1 other (libc.so.6 + 0x1)\n"}}};
}

}  // namespace velto_core::crash_report::reporter_tests
