#pragma once
// The rows of speakers.redb: saved people, their voiceprints and the log of corrections made to
// either, each stored as one compact JSON object with its keys in a fixed order.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "velto_base/json/codec.hpp"

namespace velto_core::speaker::store {

enum class VoiceprintState : std::uint8_t { Candidate, Confirmed, Trusted, Revoked };
enum class CorrectionSource : std::uint8_t { Human, System };

struct Person {
  std::string id;
  std::string name;
  std::uint64_t created_at_unix_ms = 0;
  std::uint64_t last_seen_unix_ms = 0;
  std::optional<std::string> merged_into;
  friend bool operator==(const Person&, const Person&) = default;
};

struct Voiceprint {
  std::uint32_t id = 0;
  std::string person;
  std::vector<float> embedding;  // finite: a number beyond the float range is refused when read
  std::string space;
  VoiceprintState state = VoiceprintState::Candidate;
  std::string source_meeting;
  std::uint64_t clean_ms = 0;
  std::uint64_t created_at_unix_ms = 0;
  std::uint32_t confirmations = 1;
  friend bool operator==(const Voiceprint&, const Voiceprint&) = default;
};

namespace correction {
struct Renamed {
  std::string from;
  std::string to;
  friend bool operator==(const Renamed&, const Renamed&) = default;
};
struct Confirmed {
  std::uint32_t voiceprint = 0;
  friend bool operator==(const Confirmed&, const Confirmed&) = default;
};
struct Revoked {
  std::uint32_t voiceprint = 0;
  friend bool operator==(const Revoked&, const Revoked&) = default;
};
struct Merged {
  std::string from;
  friend bool operator==(const Merged&, const Merged&) = default;
};
struct Unmerged {
  std::string from;
  friend bool operator==(const Unmerged&, const Unmerged&) = default;
};
struct VoiceprintDeleted {
  std::uint32_t voiceprint = 0;
  friend bool operator==(const VoiceprintDeleted&, const VoiceprintDeleted&) = default;
};
struct Forgotten {
  friend bool operator==(const Forgotten&, const Forgotten&) = default;
};
}  // namespace correction

using Correction = std::variant<correction::Renamed, correction::Confirmed, correction::Revoked, correction::Merged,
                                correction::Unmerged, correction::VoiceprintDeleted, correction::Forgotten>;

struct CorrectionRow {
  std::uint64_t seq = 0;
  std::uint64_t at_unix_ms = 0;
  CorrectionSource source = CorrectionSource::Human;
  Correction correction;
  friend bool operator==(const CorrectionRow&, const CorrectionRow&) = default;
};

// Whether every element is finite, so that the vector has a written form.
bool all_finite(const std::vector<float>& values);

// Writers: the compact form; a voiceprint whose vector holds a non-finite value is refused.
std::string serialize_person(const Person& p);
[[nodiscard]] std::expected<std::string, std::string> serialize_voiceprint(const Voiceprint& v);
std::string serialize_correction_row(const CorrectionRow& c);

// Readers: the object form (members in any order, unknown keys skipped) or the positional form.
[[nodiscard]] velto_base::json::Result<Person> deserialize_person(std::string_view bytes);
[[nodiscard]] velto_base::json::Result<Voiceprint> deserialize_voiceprint(std::string_view bytes);
[[nodiscard]] velto_base::json::Result<CorrectionRow> deserialize_correction_row(std::string_view bytes);

}  // namespace velto_core::speaker::store

template <>
struct velto_base::json::Codec<velto_core::speaker::store::VoiceprintState>
    : velto_base::json::EnumCodec<velto_core::speaker::store::VoiceprintState> {
  static constexpr std::string_view expecting = "enum VoiceprintState";
  static constexpr velto_base::json::Name<velto_core::speaker::store::VoiceprintState> names[] = {
      {"Candidate", velto_core::speaker::store::VoiceprintState::Candidate},
      {"Confirmed", velto_core::speaker::store::VoiceprintState::Confirmed},
      {"Trusted", velto_core::speaker::store::VoiceprintState::Trusted},
      {"Revoked", velto_core::speaker::store::VoiceprintState::Revoked}};
};

template <>
struct velto_base::json::Codec<velto_core::speaker::store::CorrectionSource>
    : velto_base::json::EnumCodec<velto_core::speaker::store::CorrectionSource> {
  static constexpr std::string_view expecting = "enum CorrectionSource";
  static constexpr velto_base::json::Name<velto_core::speaker::store::CorrectionSource> names[] = {
      {"human", velto_core::speaker::store::CorrectionSource::Human},
      {"system", velto_core::speaker::store::CorrectionSource::System}};
};

VELTO_JSON_CODEC(velto_core::speaker::store::Person);
VELTO_JSON_CODEC(velto_core::speaker::store::Voiceprint);
VELTO_JSON_CODEC(velto_core::speaker::store::Correction);
VELTO_JSON_CODEC(velto_core::speaker::store::CorrectionRow);
