/*
 * Builds transcript utterances whose id, times and sample range all derive from one sequence
 * number, so tests get ordered lines that never overlap.
 */
#include "velto_core/meeting/notes/notes_test_support.hpp"

namespace velto_core::meeting::notes::testing {

store::Utterance said(std::uint64_t seq, std::string speaker, std::string text) {
  store::Utterance u;
  u.id = {"m", seq};
  if (speaker == "me") {
    u.track = store::MeetingTrack::Microphone;
    u.attribution = store::Attribution::provisional(store::MeetingTrack::Microphone);
  } else {
    u.track = store::MeetingTrack::System;
    u.attribution = speaker.empty() ? store::Attribution::provisional(store::MeetingTrack::System) : store::Attribution::attributed(speaker);
  }
  u.text = u.raw_text = std::move(text);
  // Each lasts 900 ms at 16 samples per millisecond: seq 2 covers 2000 to 2900 ms and samples
  // 32000 to 46400.
  u.host_ms = {seq * 1000, seq * 1000 + 900};
  u.samples = {seq * 16000, seq * 16000 + 14400};
  // Derived from `samples`, which must be set first.
  u.slots = store::slots_of(u.samples);
  return u;
}

}  // namespace velto_core::meeting::notes::testing
