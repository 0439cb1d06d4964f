/*
 * Compares whole trace lines as exact text, so a change in key order, number format or null
 * handling fails here.
 */
#include "velto_core/speaker/trace_records.hpp"

#include <gtest/gtest.h>

#include <limits>

#include "velto_base/json/writer.hpp"

namespace velto_core::speaker {
namespace {

// Puts a field before the two objects, as they must follow earlier keys with the right commas.
std::string line(const TrackJoin& join, const PersonResolution& resolution) {
  velto_base::json::Writer w;
  w.begin_object();
  w.key("clean_ms");
  w.unsigned_number(5);
  serialize_track_join(w, join);
  serialize_person_resolution(w, resolution);
  w.end_object();
  return *std::move(w).finish();
}

TEST(SpeakerTraceRecords, WrittenForms) {
  EXPECT_EQ(line({0, std::nullopt, 0.68F, {}}, {}),
            R"({"clean_ms":5,"join":{"chosen":0,"score":null,"threshold":0.68,"per_track":[]},)"
            R"("resolver":{"decision":"unknown","person":null,"score":null,"runner_up":null}})");
  // run_to_track_score gives minus infinity when it has no member to compare. JSON has no such
  // number, so the third track's score must come out as null.
  const float inf = -std::numeric_limits<float>::infinity();
  EXPECT_EQ(line({1, 0.71F, 0.68F, {{0, 0.71F}, {1, 0.2F}, {2, inf}}}, {ResolutionDecision::Suggested, "P", 0.5F, 0.25F}),
            R"({"clean_ms":5,"join":{"chosen":1,"score":0.71,"threshold":0.68,"per_track":[{"local":0,"score":0.71},)"
            R"({"local":1,"score":0.2},{"local":2,"score":null}]},"resolver":{"decision":"suggested","person":"P","score":0.5,"runner_up":0.25}})");
}

}  // namespace
}  // namespace velto_core::speaker
