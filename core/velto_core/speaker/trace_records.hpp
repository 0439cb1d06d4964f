#pragma once
// The two objects a speaker trace line carries about a run: how it joined the meeting's local
// speakers ("join") and how its voice was matched against the saved people ("resolver").
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "velto_core/speaker/tracks.hpp"

namespace velto_base::json {
class Writer;
}

namespace velto_core::speaker {

struct TrackJoin {
  std::int32_t chosen = 0;
  std::optional<float> score;
  float threshold = 0.68F;
  std::vector<tracks::TrackScore> per_track;
};

enum class ResolutionDecision : std::uint8_t { Identified, Suggested, Unknown };

struct PersonResolution {
  ResolutionDecision decision = ResolutionDecision::Unknown;
  std::optional<std::string> person;
  std::optional<float> score;
  std::optional<float> runner_up;
};

// Each writes its key and object into the line's open object; a float that is not finite is
// written as null.
void serialize_track_join(velto_base::json::Writer& w, const TrackJoin& join);
void serialize_person_resolution(velto_base::json::Writer& w, const PersonResolution& resolution);

}  // namespace velto_core::speaker
