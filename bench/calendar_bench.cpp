// Reading a full page of each calendar service's answer, and the context text of large hostile
// descriptions (which must stay linear).
#include <benchmark/benchmark.h>

#include <string>

#include "velto_base/json/codec.hpp"
#include "velto_core/calendar/context_text.hpp"
#include "velto_core/calendar/wire_records.hpp"

namespace {

namespace calendar = velto_core::calendar;

// Builds one page of 250 events that differ only in their id, event0 to event249. Each has a
// person, the user and a room as attendees, so the different kinds of attendee record are all
// parsed.
std::string google_page() {
  std::string body = R"({"nextPageToken":"next","items":[)";
  for (int i = 0; i < 250; ++i) {
    // Goes before each event but the first, which keeps the array valid JSON without a trailing
    // comma.
    if (i) body += ',';
    body += R"({"id":"event)" + std::to_string(i) +
            R"(","status":"confirmed","summary":"Weekly planning","description":"Agenda: roadmap, hiring, budget.",)"
            R"("start":{"dateTime":"2026-12-18T09:30:00+01:00"},"end":{"dateTime":"2026-12-18T10:00:00+01:00"},)"
            R"("recurringEventId":"series","eventType":"default","organizer":{"email":"ann@example.com","displayName":"Ann"},)"
            R"("attendees":[{"email":"ann@example.com","displayName":"Ann","responseStatus":"accepted"},)"
            R"({"email":"me@example.com","self":true,"responseStatus":"needsAction"},)"
            R"({"email":"room@resource.example.com","resource":true}]})";
  }
  return body + "]}";
}

// The same 250 meetings in the other service's layout. Times come without an offset and with the
// zone in a field of its own: 08:30 UTC here is the 09:30+01:00 of the Google page.
std::string graph_page() {
  std::string body = R"({"@odata.nextLink":"https://graph.microsoft.com/v1.0/next","value":[)";
  for (int i = 0; i < 250; ++i) {
    if (i) body += ',';
    body += R"({"id":"event)" + std::to_string(i) +
            R"(","subject":"Weekly planning","body":{"content":"Agenda: roadmap, hiring, budget."},)"
            R"("start":{"dateTime":"2026-12-18T08:30:00.0000000","timeZone":"UTC"},)"
            R"("end":{"dateTime":"2026-12-18T09:00:00.0000000","timeZone":"UTC"},"isAllDay":false,"isCancelled":false,)"
            R"("showAs":"busy","responseStatus":{"response":"accepted","time":"0001-01-01T00:00:00Z"},)"
            R"("seriesMasterId":"series","isOrganizer":false,"hideAttendees":false,)"
            R"("organizer":{"emailAddress":{"name":"Ann","address":"ann@example.com"}},)"
            R"("attendees":[{"type":"required","status":{"response":"accepted"},"emailAddress":{"name":"Ann","address":"ann@example.com"}},)"
            R"({"type":"resource","status":{"response":"none"},"emailAddress":{"name":"Room","address":"room@example.com"}}]})";
  }
  return body + "]}";
}

void BM_GooglePageOf250(benchmark::State& state) {
  // Built once before the loop, so only the parsing is timed.
  const std::string body = google_page();
  // DoNotOptimize keeps the compiler from dropping a parse whose result is not used.
  for (auto _ : state) benchmark::DoNotOptimize(velto_base::json::from_text<calendar::google_wire::EventPage>(body));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * body.size()));
}
BENCHMARK(BM_GooglePageOf250)->Unit(benchmark::kMicrosecond);

void BM_GraphPageOf250(benchmark::State& state) {
  const std::string body = graph_page();
  for (auto _ : state) benchmark::DoNotOptimize(velto_base::json::from_text<calendar::graph_wire::EventPage>(body));
  // The two services' pages differ in length, so bytes per second compares them better than time
  // per page.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * body.size()));
}
BENCHMARK(BM_GraphPageOf250)->Unit(benchmark::kMicrosecond);

// 100 KB of the shapes that cost most: "&" with no ";" near, "<" without a tag, unclosed
// comments and styles, addresses and links on every line.
void BM_HostileDescription100K(benchmark::State& state) {
  std::string hostile;
  const int kind = static_cast<int>(state.range(0));
  // Appends whole fragments until 102,400 bytes are reached, so the text can run over by less than
  // one fragment.
  while (hostile.size() < 100 * 1024) {
    switch (kind) {
      case 0:
        // The only ";" closes the run, so a decoder that searched for it from each "&" would walk
        // the rest of the run again and again.
        hostile += "&&&&&&&&&&&&&&&&&&&&&&&&&&&&&&&&&&&&&&&&&&&&&&&&&&&&&&&&&&&&;";
        break;
      case 1:
        // Mixes openings that never close, a "<" followed by a space, and complete style and br
        // tags.
        hostile += "<a <b <c < d <style>x</style> <br> ";
        break;
      default:
        // A phone number, an address, a bare host and a path with a slash, repeated on short
        // lines.
        hostile += "call +1 555 0100 ann@example.com www.x.com a.b/c word word word\n";
        break;
    }
  }
  for (auto _ : state) benchmark::DoNotOptimize(calendar::event_description_context(hostile));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * hostile.size()));
}
// One figure per shape, so a slow one is not hidden by the other two.
BENCHMARK(BM_HostileDescription100K)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);

// 1 MB of e-mail addresses, which anyone can put into an invite: on one line in brackets behind
// runs of white space, on one line before commas, and one on each short line. Each must stay
// within 20 ms.
void BM_HostileAddresses1M(benchmark::State& state) {
  // The 4,096 spaces stand before the first address, so a search backwards over white space has a
  // long way to go there.
  std::string hostile = "Agenda" + std::string(4096, ' ');
  const int kind = static_cast<int>(state.range(0));
  // `i` only makes the addresses differ (ann0, ann1 and so on); the size alone ends the loop.
  for (int i = 0; hostile.size() < 1024 * 1024; ++i) {
    const std::string n = std::to_string(i);
    switch (kind) {
      case 0:
        // No newline, so the whole megabyte is one line, with brackets and white space on both
        // sides of each address.
        hostile += "( [ann" + n + "@example.com] )\t  ";
        break;
      case 1:
        // Also a single line, but here plain words and commas separate the addresses.
        hostile += "ask bo" + n + "@example.com, ";
        break;
      default:
        // The newline keeps lines short; each holds a mailto form and an address in angle
        // brackets.
        hostile += "mailto:cy" + n + "@example.com <dee" + n + "@example.org>\n";
        break;
    }
  }
  for (auto _ : state) benchmark::DoNotOptimize(calendar::event_description_context(hostile));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * hostile.size()));
}
// Nothing here enforces the 20 ms; it has to be read off the three figures.
BENCHMARK(BM_HostileAddresses1M)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);

}  // namespace
