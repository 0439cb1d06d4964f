/*
 * Builds the speaker store's error values and turns them into sentences. The named constructors
 * all go through one helper that fills shared text and number slots, and the text function reads
 * those slots back by kind. What a slot means is therefore settled by a constructor and its case
 * together, and a change to one needs the same change in the other.
 */
#include "velto_core/speaker/store/error.hpp"

#include <fmt/format.h>

namespace velto_core::speaker::store {

namespace {
// Slots a kind does not use stay empty or 0, so the defaulted equality, which compares every
// field, treats two errors built from the same arguments as equal.
SpeakerStoreError speaker_error(SpeakerStoreError::Kind kind, std::string a = {}, std::string b = {}, std::uint64_t na = 0,
                                std::uint64_t nb = 0) {
  SpeakerStoreError e;
  e.kind = kind;
  e.text_a = std::move(a);
  e.text_b = std::move(b);
  e.number_a = na;
  e.number_b = nb;
  return e;
}
}  // namespace

using K = SpeakerStoreError::Kind;

SpeakerStoreError SpeakerStoreError::open_failed(std::string path, std::string cause) {
  return speaker_error(K::OpenFailed, std::move(path), std::move(cause));
}
SpeakerStoreError SpeakerStoreError::storage(std::string message) { return speaker_error(K::Storage, std::move(message)); }
SpeakerStoreError SpeakerStoreError::encode(std::string message) { return speaker_error(K::Encode, std::move(message)); }
SpeakerStoreError SpeakerStoreError::directory_unusable(std::string path, std::string cause) {
  return speaker_error(K::DirectoryUnusable, std::move(path), std::move(cause));
}
SpeakerStoreError SpeakerStoreError::no_such_person(std::string id) { return speaker_error(K::NoSuchPerson, std::move(id)); }
SpeakerStoreError SpeakerStoreError::no_such_voiceprint(std::string person, std::uint32_t voiceprint) {
  // The empty braces skip text_b so that the number lands in number_a, where the text for this
  // kind looks for it.
  return speaker_error(K::NoSuchVoiceprint, std::move(person), {}, voiceprint);
}
SpeakerStoreError SpeakerStoreError::voiceprint_revoked(std::string person, std::uint32_t voiceprint) {
  return speaker_error(K::VoiceprintRevoked, std::move(person), {}, voiceprint);
}
SpeakerStoreError SpeakerStoreError::not_enough_clean_speech(std::uint64_t offered, std::uint64_t needed) {
  // Order matters, as both are plain milliseconds: offered 1200 and needed 3000 read as 1200 ms
  // being below the 3000 ms needed.
  return speaker_error(K::NotEnoughCleanSpeech, {}, {}, offered, needed);
}
SpeakerStoreError SpeakerStoreError::voiceprint_limit(std::string person, std::string space, std::uint64_t limit) {
  return speaker_error(K::VoiceprintLimit, std::move(person), std::move(space), limit);
}
SpeakerStoreError SpeakerStoreError::name_required() { return speaker_error(K::NameRequired); }
SpeakerStoreError SpeakerStoreError::self_merge(std::string id) { return speaker_error(K::SelfMerge, std::move(id)); }
// The target is whatever person the caller names; plan_merge and plan_forget pass the direct
// merged_into link, not the group's root.
SpeakerStoreError SpeakerStoreError::already_merged(std::string id, std::string into) {
  return speaker_error(K::AlreadyMerged, std::move(id), std::move(into));
}
SpeakerStoreError SpeakerStoreError::not_merged(std::string id) { return speaker_error(K::NotMerged, std::move(id)); }

std::string speaker_store_error_text(const SpeakerStoreError& e) {
  // With no default label, a compiler that warns about switches can point out a kind added without
  // a text.
  switch (e.kind) {
    case K::OpenFailed: return fmt::format("could not open the speaker store at {}: {}", e.text_a, e.text_b);
    case K::Storage: return fmt::format("speaker store storage error: {}", e.text_a);
    case K::Encode: return fmt::format("speaker store row could not be encoded: {}", e.text_a);
    case K::DirectoryUnusable: return fmt::format("could not use {}: {}", e.text_a, e.text_b);
    case K::NoSuchPerson: return fmt::format("no such person: {}", e.text_a);
    case K::NoSuchVoiceprint: return fmt::format("no voiceprint {} for {}", e.number_a, e.text_a);
    case K::VoiceprintRevoked: return fmt::format("voiceprint {} of {} is revoked", e.number_a, e.text_a);
    case K::NotEnoughCleanSpeech:
      return fmt::format("clean speech of {} ms is below the {} ms a voiceprint needs", e.number_a, e.number_b);
    case K::VoiceprintLimit:
      return fmt::format("{} already holds {} voiceprints in {}, none of them provisional or a candidate", e.text_a, e.number_a,
                         e.text_b);
    case K::NameRequired: return "a person needs a name";
    case K::SelfMerge: return fmt::format("cannot merge {} into itself", e.text_a);
    case K::AlreadyMerged: return fmt::format("{} is already merged into {}", e.text_a, e.text_b);
    case K::NotMerged: return fmt::format("{} is not merged", e.text_a);
  }
  // Reached only by a value outside the enumerators, since every case above returns.
  return {};
}

}  // namespace velto_core::speaker::store
