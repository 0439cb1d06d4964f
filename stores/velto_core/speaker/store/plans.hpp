#pragma once
// What every speaker store operation decides on the whole store as one transaction read it:
// merge chains and groups, and the plans that turn a request into a list of changes. Pure
// functions of their arguments; nothing here touches the file.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "velto_core/speaker/store/error.hpp"
#include "velto_core/speaker/store/records.hpp"
#include "velto_core/speaker/tuning.hpp"

namespace velto_core::speaker::store {

// A merge chain is followed for at most this many lookups.
inline constexpr int kMergeChainLimit = 64;
// A saved voice at least this similar to a voiceprint refines it instead of adding one.
inline constexpr float kRefineSimilarity = 0.85F;

// A stored row this build could not read: left out of the snapshot, reported apart.
struct UnreadableSpeakerRow {
  std::string table;    // "people", "voiceprints" or "corrections"
  std::string key;      // as text: the person id, then "/" and the number for the two other tables
  std::string message;  // the reader's error with its position
  // The key's parts where they read: a voiceprint's number or a correction's seq keeps its
  // place, so no new row is written over the unreadable one.
  std::string person;
  std::optional<std::uint64_t> number;
  friend bool operator==(const UnreadableSpeakerRow&, const UnreadableSpeakerRow&) = default;
};

struct SpeakerStoreSnapshot {
  std::map<std::string, Person> people;
  std::map<std::pair<std::string, std::uint32_t>, Voiceprint> voiceprints;
  std::map<std::pair<std::string, std::uint64_t>, CorrectionRow> corrections;
  std::vector<UnreadableSpeakerRow> unreadable;
};

namespace change {
struct PutPerson {
  Person person;
};
struct DeletePerson {
  std::string id;
};
struct PutVoiceprint {
  Voiceprint voiceprint;
};
struct DeleteVoiceprint {
  std::string person;
  std::uint32_t id = 0;
};
struct PutCorrection {
  std::string person;
  CorrectionRow row;
};
struct DeleteCorrections {
  std::string person;
};
}  // namespace change

using StoreChange = std::variant<change::PutPerson, change::DeletePerson, change::PutVoiceprint, change::DeleteVoiceprint,
                                 change::PutCorrection, change::DeleteCorrections>;

template <class T>
struct Planned {
  T result;
  std::vector<StoreChange> changes;
};
struct Nothing {};

struct RememberVoiceRequest {
  std::string person;
  std::vector<float> embedding;
  std::string space;
  std::string source_meeting;
  std::uint64_t clean_ms = 0;
  std::uint64_t now_unix_ms = 0;
};

struct RememberOutcome {
  enum class Kind : std::uint8_t { Added, Refined };
  Kind kind = Kind::Added;
  std::uint32_t voiceprint = 0;
  friend bool operator==(const RememberOutcome&, const RememberOutcome&) = default;
};

struct VoiceBankVoice {
  std::vector<float> embedding;
  VoiceprintState state = VoiceprintState::Candidate;
  std::uint64_t clean_ms = 0;
};

struct VoiceBankEntry {
  std::string person;
  std::string name;
  std::vector<VoiceBankVoice> voices;  // never empty
};

// ---- queries ----

// The root of the id's chain, or none when the chain breaks, loops or is too long.
std::optional<std::string> merge_root(const std::map<std::string, Person>& people, std::string_view id);
// The id's merge group in byte order of the ids; empty when the id does not resolve.
std::vector<std::string> person_merge_chain(const std::map<std::string, Person>& people, std::string_view id);
// The voiceprint of that number when it belongs to the id's group.
const Voiceprint* group_voiceprint(const SpeakerStoreSnapshot& s, std::string_view id, std::uint32_t number);
// Copies of the group's voiceprints by creation time, then person id, then number.
std::vector<Voiceprint> group_voiceprints(const SpeakerStoreSnapshot& s, std::string_view id);
// Every person not merged, by creation time, then id.
std::vector<const Person*> unmerged_people(const std::map<std::string, Person>& people);
std::uint64_t next_correction_seq(const SpeakerStoreSnapshot& s);
std::uint32_t next_voiceprint_id(const SpeakerStoreSnapshot& s);
// Cosine in 32-bit floats; 0 when the lengths differ or a vector has no length.
float cosine(const std::vector<float>& a, const std::vector<float>& b);

// ---- plans of the people ----

[[nodiscard]] SpeakerResult<Planned<std::string>> plan_create_person(std::string_view name, std::string new_id,
                                                                     std::uint64_t now);
[[nodiscard]] SpeakerResult<Planned<Nothing>> plan_rename(const SpeakerStoreSnapshot& s, std::string_view id, std::string_view name,
                                                         std::uint64_t now);
[[nodiscard]] SpeakerResult<Planned<Nothing>> plan_merge(const SpeakerStoreSnapshot& s, std::string_view a, std::string_view b,
                                                        std::uint64_t now);
[[nodiscard]] SpeakerResult<Planned<Nothing>> plan_unmerge(const SpeakerStoreSnapshot& s, std::string_view id, std::uint64_t now);
[[nodiscard]] SpeakerResult<Planned<Nothing>> plan_forget(const SpeakerStoreSnapshot& s, std::string_view id, std::uint64_t now);
std::vector<Person> list_unmerged_people(const SpeakerStoreSnapshot& s);
std::vector<CorrectionRow> group_corrections(const SpeakerStoreSnapshot& s, std::string_view id);

// ---- plans of the voiceprints ----

[[nodiscard]] SpeakerResult<Planned<RememberOutcome>> plan_remember_voice(const SpeakerStoreSnapshot& s,
                                                                          const RememberVoiceRequest& r, const SpeakerTuning& t);
[[nodiscard]] SpeakerResult<Planned<VoiceprintState>> plan_confirm_voiceprint(const SpeakerStoreSnapshot& s, std::string_view id,
                                                                             std::uint32_t number, std::string_view meeting,
                                                                             std::uint64_t now);
[[nodiscard]] SpeakerResult<Planned<Nothing>> plan_revoke_voiceprint(const SpeakerStoreSnapshot& s, std::string_view id,
                                                                    std::uint32_t number, std::uint64_t now);
[[nodiscard]] SpeakerResult<Planned<Nothing>> plan_delete_voiceprint(const SpeakerStoreSnapshot& s, std::string_view id,
                                                                    std::uint32_t number, CorrectionSource source,
                                                                    std::uint64_t now);
[[nodiscard]] SpeakerResult<Planned<Nothing>> plan_replace_voice(const SpeakerStoreSnapshot& s, std::string_view id,
                                                                std::uint32_t number, const std::vector<float>& embedding,
                                                                std::uint64_t clean_ms);
std::vector<VoiceBankEntry> voice_bank_for_space(const SpeakerStoreSnapshot& s, std::string_view space);

}  // namespace velto_core::speaker::store
