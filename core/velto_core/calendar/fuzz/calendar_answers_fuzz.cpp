// What the calendar side reads from outside over arbitrary bytes: both services' answers, the
// browser's redirect target, and event descriptions through the context text. No input may
// crash or hang, and the context text keeps its bounds.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "velto_base/testing/fuzz_fail.hpp"
#include "velto_base/text/utf8.hpp"
#include "velto_core/calendar/context_text.hpp"
#include "velto_core/calendar/oauth.hpp"
#include "velto_core/calendar/provider.hpp"
#include "velto_core/calendar/wire_records.hpp"

namespace {

namespace calendar = velto_core::calendar;
namespace json = velto_base::json;

using velto_base::testing::fuzz_fail;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  (void)json::from_text<calendar::google_wire::EventPage>(text);
  (void)json::from_text<calendar::google_wire::CalendarPage>(text);
  (void)json::from_text<calendar::graph_wire::EventPage>(text);
  (void)json::from_text<calendar::graph_wire::CalendarPage>(text);
  (void)json::from_text<calendar::graph_wire::OwnedCalendar>(text);
  (void)calendar::ms_from_rfc3339(text);
  (void)calendar::ms_from_utc_local(text);
  const auto answer = calendar::answer_loopback_request(text, "state");
  if (answer.status.empty()) fuzz_fail("a loopback answer without a status");
  const std::string context = calendar::event_description_context(text);
  if (velto_base::text::char_count(context) > 1000) fuzz_fail("context text past its clip");
  if (!velto_base::text::is_valid_utf8(text)) return 0;
  const std::string plain = calendar::html_to_text(text);
  if (!velto_base::text::is_valid_utf8(plain)) fuzz_fail("plain text of UTF-8 is not UTF-8");
  return 0;
}
