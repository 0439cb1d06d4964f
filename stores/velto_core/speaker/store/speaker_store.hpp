#pragma once
// speakers.redb: the saved people, their voiceprints and the corrections log, on SQLite. Every
// operation is one transaction that reads the whole store, plans on that copy and, for a write,
// applies its changes and commits them together. A row that does not read is left out of that
// copy and reported apart, so one damaged row never stops the saved voices that still read.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "velto_core/speaker/store/error.hpp"
#include "velto_core/speaker/store/plans.hpp"
#include "velto_core/speaker/store/records.hpp"
#include "velto_core/speaker/tuning.hpp"

namespace velto_core::speaker::store {

inline constexpr std::string_view kSpeakerStoreFileName = "speakers.redb";
inline constexpr int kSpeakerSchemaVersion = 1;

class SpeakerDatabase;

// A shared, thread-safe handle; copies share the open file, which closes with the last one.
class SpeakerStore {
 public:
  explicit SpeakerStore(std::shared_ptr<SpeakerDatabase> db) : db_(std::move(db)) {}

  [[nodiscard]] SpeakerResult<std::string> speaker_store_txn_create_person(std::string_view name, std::uint64_t now) const;
  [[nodiscard]] SpeakerResult<void> speaker_store_txn_rename(std::string_view person, std::string_view name, std::uint64_t now) const;
  [[nodiscard]] SpeakerResult<std::vector<Person>> speaker_store_txn_list() const;
  [[nodiscard]] SpeakerResult<std::vector<Voiceprint>> speaker_store_txn_voice_detail(std::string_view person) const;
  [[nodiscard]] SpeakerResult<RememberOutcome> speaker_store_txn_remember_voice(const RememberVoiceRequest& request,
                                                                               const SpeakerTuning& tuning) const;
  [[nodiscard]] SpeakerResult<VoiceprintState> speaker_store_txn_confirm_voiceprint(std::string_view person, std::uint32_t voiceprint,
                                                                                   std::string_view meeting, std::uint64_t now) const;
  [[nodiscard]] SpeakerResult<void> speaker_store_txn_revoke_voiceprint(std::string_view person, std::uint32_t voiceprint,
                                                                        std::uint64_t now) const;
  [[nodiscard]] SpeakerResult<void> speaker_store_txn_delete_voiceprint(std::string_view person, std::uint32_t voiceprint,
                                                                        CorrectionSource source, std::uint64_t now) const;
  [[nodiscard]] SpeakerResult<void> speaker_store_txn_replace_voice(std::string_view person, std::uint32_t voiceprint,
                                                                    const std::vector<float>& embedding, std::uint64_t clean_ms) const;
  [[nodiscard]] SpeakerResult<void> speaker_store_txn_merge(std::string_view person, std::string_view into, std::uint64_t now) const;
  [[nodiscard]] SpeakerResult<void> speaker_store_txn_unmerge(std::string_view person, std::uint64_t now) const;
  [[nodiscard]] SpeakerResult<void> speaker_store_txn_forget(std::string_view person, std::uint64_t now) const;
  [[nodiscard]] SpeakerResult<std::vector<CorrectionRow>> speaker_store_txn_corrections(std::string_view person) const;
  [[nodiscard]] SpeakerResult<std::vector<VoiceBankEntry>> speaker_store_txn_voice_bank(std::string_view space) const;
  // The rows every operation leaves out because they do not read (each is logged once).
  [[nodiscard]] SpeakerResult<std::vector<UnreadableSpeakerRow>> speaker_store_txn_unreadable() const;

 private:
  std::shared_ptr<SpeakerDatabase> db_;
};

// Makes the folder (0700) when missing, opens or creates speakers.redb in it (0600), checks its
// schema and creates the three tables.
[[nodiscard]] SpeakerResult<SpeakerStore> open_speaker_store(const std::filesystem::path& folder);

// One meeting speaker's final voice, for finishing the voiceprints the meeting made.
struct MeetingSpeakerVoice {
  std::string person;
  std::optional<std::vector<float>> embedding;
  std::uint64_t clean_ms = 0;
};

// Each provisional voiceprint the meeting made becomes the strong voice of a speaker it was saved
// for, or is deleted with a correction from the system. Not atomic as a whole: the first failing
// operation ends it, and what was done before stays.
[[nodiscard]] SpeakerResult<void> finish_provisional_voiceprints(const SpeakerStore& store, std::string_view meeting_id,
                                                                 const std::vector<MeetingSpeakerVoice>& voices,
                                                                 std::string_view space, const SpeakerTuning& tuning,
                                                                 std::uint64_t now);

}  // namespace velto_core::speaker::store
