// Every trace reader over arbitrary bytes: no input may crash, hang or leak, and whatever a
// reader accepts must write (or be refused for a non-finite figure) and read back to the same
// text.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "velto_base/testing/fuzz_fail.hpp"
#include "velto_core/trace/codecs.hpp"
#include "velto_core/trace/usage_view.hpp"

namespace {

namespace json = velto_base::json;
using namespace velto_core::trace;

using velto_base::testing::fuzz_fail;

// Reads the text, writes it, reads that and writes again. The two outputs are compared, not the
// output with the input, because a first write may normalise: a state given as "processing" comes
// out as "recording". Results are dereferenced right after their checks, so fuzz_fail must not
// return.
template <class T>
void round_trip(std::string_view text, std::string_view name) {
  auto read = velto_base::json::from_text<T>(text);
  if (!read) {
    if (read.error().message.empty()) fuzz_fail(name, "a reading error without a message");
    return;
  }
  auto written = velto_base::json::to_text(*read, velto_base::json::Style::Compact);
  if (!written) {
    // The one write refusal allowed is that of a non-finite figure, known by this piece of its
    // message.
    if (written.error().find(" is not finite (") == std::string::npos) fuzz_fail(name, written.error());
    return;
  }
  auto again = velto_base::json::from_text<T>(*written);
  if (!again) fuzz_fail(name, "its own output does not read back: " + again.error().text() + "\n" + *written);
  auto rewritten = velto_base::json::to_text(*again, velto_base::json::Style::Compact);
  if (!rewritten || *rewritten != *written) fuzz_fail(name, "writing is not stable: " + *written);
  auto pretty = velto_base::json::to_text(*again, velto_base::json::Style::Pretty);
  if (!pretty) fuzz_fail(name, "the pretty form refused what the compact form wrote");
  // The pretty form is read and written compactly again, so layout drops out of the comparison and
  // only content counts.
  auto from_pretty = velto_base::json::from_text<T>(*pretty);
  if (!from_pretty || velto_base::json::to_text(*from_pretty).value_or("") != *written) fuzz_fail(name, "the pretty form differs");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // The fuzzer's bytes carry no terminating zero, so the length has to travel with the pointer.
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  round_trip<DictationTrace>(text, "DictationTrace");
  round_trip<MeetingTrace>(text, "MeetingTrace");
  // The optional makes a bare null an accepted input that must round-trip as well.
  round_trip<std::optional<MeetingNotesReport>>(text, "MeetingNotesReport");
  round_trip<MeetingTraces>(text, "MeetingTraces");
  round_trip<MeetingState>(text, "MeetingState");
  round_trip<std::optional<Capability>>(text, "Capability");
  (void)deserialize_usage_record(text);
  (void)deserialize_usage_trace(text);
  return 0;
}
