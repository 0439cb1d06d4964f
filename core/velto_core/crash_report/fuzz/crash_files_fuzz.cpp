// The crash folder's files over arbitrary bytes (a previous run's marker, a panic report, an
// .ips report, the reported list) and the redaction of log lines: no input may crash, hang
// or leak, and a marker that reads writes and reads back to itself.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "velto_base/testing/fuzz_fail.hpp"
#include "velto_base/text/utf8.hpp"
#include "velto_core/crash_report/activity.hpp"
#include "velto_core/crash_report/native.hpp"
#include "velto_core/crash_report/panic.hpp"
#include "velto_core/crash_report/redact_secrets.hpp"
#include "velto_core/crash_report/reporter.hpp"

namespace {

namespace crash = velto_core::crash_report;

using velto_base::testing::fuzz_fail;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const velto_core::trace::MachineInfo machine;

  const auto marker = crash::read_run_marker(text);
  if (marker && crash::read_run_marker(crash::write_run_marker(*marker)) != marker) fuzz_fail("a marker does not read back");
  (void)crash::read_crash_report(text, machine);
  (void)crash::ips_crash(text, marker, machine);
  (void)crash::read_reported(text);
  (void)crash::plain_text_field(text);
  if (!velto_base::text::is_valid_utf8(crash::redact_log_line(text)) && velto_base::text::is_valid_utf8(text)) {
    fuzz_fail("redaction broke a UTF-8 line");
  }
  return 0;
}
