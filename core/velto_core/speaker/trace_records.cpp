/*
 * Writes a run's join and resolver objects into a JSON line through a shared writer, which must
 * already have an object open. Keys are written even when their value is absent, as null, so each
 * object keeps the same fields in the same order.
 */
#include "velto_core/speaker/trace_records.hpp"

#include "velto_base/json/writer.hpp"

namespace velto_core::speaker {

namespace {
void optional_float(velto_base::json::Writer& w, const std::optional<float>& f) {
  if (f) {
    w.float32(*f);
  } else {
    w.null();
  }
}
}  // namespace

void serialize_track_join(velto_base::json::Writer& w, const TrackJoin& join) {
  w.key("join");
  w.begin_object();
  w.key("chosen");
  w.signed_number(join.chosen);
  w.key("score");
  optional_float(w, join.score);
  w.key("threshold");
  w.float32(join.threshold);
  w.key("per_track");
  w.begin_array();
  // Scores keep the order they were collected in, not ranked; the list is empty when no track was
  // compared.
  for (const auto& t : join.per_track) {
    w.begin_object();
    w.key("local");
    w.signed_number(t.local);
    w.key("score");
    w.float32(t.score);
    w.end_object();
  }
  w.end_array();
  w.end_object();
}

void serialize_person_resolution(velto_base::json::Writer& w, const PersonResolution& r) {
  w.key("resolver");
  w.begin_object();
  w.key("decision");
  w.string(r.decision == ResolutionDecision::Identified  ? "identified"
           : r.decision == ResolutionDecision::Suggested ? "suggested"
                                                         : "unknown");
  w.key("person");
  // Written whatever the decision, so an unknown voice can still name its closest person.
  if (r.person) {
    w.string(*r.person);
  } else {
    w.null();
  }
  w.key("score");
  optional_float(w, r.score);
  w.key("runner_up");
  optional_float(w, r.runner_up);
  w.end_object();
}

}  // namespace velto_core::speaker
