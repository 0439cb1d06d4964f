#include "velto_core/telemetry/sample_traces_test_support.hpp"

#include <utility>

namespace velto_core::telemetry {

trace::DictationTrace sample_dictation(std::string id) {
  trace::DictationTrace t;
  t.trace_id = std::move(id);
  t.build = "2.10.4+abc1234";
  t.machine.os = "linux";
  t.engine = {"nemotron", "nemotron-en", "cpu"};
  t.outcome = trace::DictationOutcome::Pasted;
  t.asr_strategy = trace::AsrStrategy::Streaming;
  t.words_dictated = 7;
  t.timings_ms.e2e = 640;
  return t;
}

trace::MeetingTrace sample_meeting() {
  trace::MeetingTrace m;
  m.outcomes = {{trace::MeetingOutcome::Completed{}}};
  m.duration_bucket_ms = 25 * 60000;
  m.engine_id = "nemotron-en";
  m.track_count = 2;
  return m;
}

}  // namespace velto_core::telemetry
