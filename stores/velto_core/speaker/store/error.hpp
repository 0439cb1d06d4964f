#pragma once
// The one error value of every speaker store operation, with its fixed texts.
#include <cstdint>
#include <expected>
#include <string>

namespace velto_core::speaker::store {

struct SpeakerStoreError {
  enum class Kind : std::uint8_t {
    OpenFailed,
    Storage,
    Encode,
    DirectoryUnusable,
    NoSuchPerson,
    NoSuchVoiceprint,
    VoiceprintRevoked,
    NotEnoughCleanSpeech,
    VoiceprintLimit,
    NameRequired,
    SelfMerge,
    AlreadyMerged,
    NotMerged,
  };
  Kind kind = Kind::Storage;
  std::string text_a;  // a path, a person id or a message, by kind
  std::string text_b;  // the cause, the merge target or the space, by kind
  std::uint64_t number_a = 0;  // a voiceprint id, clean speech offered or the limit
  std::uint64_t number_b = 0;  // clean speech needed

  static SpeakerStoreError open_failed(std::string path, std::string cause);
  static SpeakerStoreError storage(std::string message);
  static SpeakerStoreError encode(std::string message);
  static SpeakerStoreError directory_unusable(std::string path, std::string cause);
  static SpeakerStoreError no_such_person(std::string id);
  static SpeakerStoreError no_such_voiceprint(std::string person, std::uint32_t voiceprint);
  static SpeakerStoreError voiceprint_revoked(std::string person, std::uint32_t voiceprint);
  static SpeakerStoreError not_enough_clean_speech(std::uint64_t offered, std::uint64_t needed);
  static SpeakerStoreError voiceprint_limit(std::string person, std::string space, std::uint64_t limit);
  static SpeakerStoreError name_required();
  static SpeakerStoreError self_merge(std::string id);
  static SpeakerStoreError already_merged(std::string id, std::string into);
  static SpeakerStoreError not_merged(std::string id);

  friend bool operator==(const SpeakerStoreError&, const SpeakerStoreError&) = default;
};

// The whole sentence, without a final full stop; callers put their own words in front.
std::string speaker_store_error_text(const SpeakerStoreError& e);

template <class T>
using SpeakerResult = std::expected<T, SpeakerStoreError>;

}  // namespace velto_core::speaker::store
