#pragma once
// The voice step: after the refine, the system-track utterances still shown as "Unknown speaker"
// are embedded from the audio at rest and given to one of the meeting's refined speakers when
// their voice is close enough.
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "velto_core/meeting/passes/refine.hpp"
#include "velto_core/meeting/passes/slots.hpp"
#include "velto_core/meeting/tracks/at_rest.hpp"
#include "velto_core/speaker/models.hpp"

namespace velto_core::meeting::passes {

// Loads the two speaker models; the error's text when they will not load.
using SpeakerModelLoader = std::function<std::expected<speaker::SpeakerModels, std::string>()>;

enum class VoiceStepOutcome : std::uint8_t { Named, NothingToName, Unfinished, NoModels, NoAudio, MeetingStarted, StoreRefused, Failed };
std::string_view voice_step_outcome_name(VoiceStepOutcome outcome);

enum class VoiceDecisionKind : std::uint8_t { Strong, Lead, Previous };

struct VoicePiece {
  std::uint64_t start = 0;
  std::uint64_t end = 0;
  std::uint64_t seq = 0;
  std::uint64_t read_start = 0;
  std::uint64_t read_end = 0;
};

struct EmbeddedPiece {
  std::vector<float> embedding;
  std::uint64_t seq = 0;
  std::uint64_t start = 0;
  std::uint64_t end = 0;
};

struct VoiceDecision {
  std::uint64_t seq = 0;
  VoiceDecisionKind kind = VoiceDecisionKind::Strong;
  std::string label;
  friend bool operator==(const VoiceDecision&, const VoiceDecision&) = default;
};

struct VoiceStepReport {
  std::vector<VoiceDecision> decisions;
  std::uint64_t pieces = 0;
  std::uint64_t read = 0;
  std::uint64_t encoder_load_ms = 0;
  std::uint64_t embed_ms = 0;
  std::uint64_t wall_ms = 0;
  VoiceStepOutcome outcome = VoiceStepOutcome::NothingToName;
};

struct VoiceStepInput {
  const SpeakerWriteContext* ctx = nullptr;
  MeetingEvents events;
  std::vector<RefinedSpeaker> refined;
  SpeakerModelLoader model_loader;  // empty: no speaker lane
  std::function<bool()> dictation_in_progress;
  std::shared_ptr<ExclusiveSlots> slots;
  // Lowers the calling thread below normal priority (the capture's helper in the program).
  std::function<void(std::string_view)> lower_priority;
  // Between idle checks while a dictation runs; tests shorten it.
  std::chrono::milliseconds idle_poll{100};
};

std::vector<VoicePiece> select_unknown_pieces(const std::vector<Utterance>& utterances, const SpeakerTuning& tuning);
// The revisions go to `pending`; the decisions that applied are returned.
std::vector<VoiceDecision> decide_unknown_pieces(store::UtteranceBatch& batch, revision::AppliedRevisions& pending,
                                                 const std::vector<EmbeddedPiece>& pieces, const std::vector<RefinedSpeaker>& refined,
                                                 const SpeakerTuning& tuning, const AnchorTables& anchors);

VoiceStepReport run_voice_step(const VoiceStepInput& input);

}  // namespace velto_core::meeting::passes
