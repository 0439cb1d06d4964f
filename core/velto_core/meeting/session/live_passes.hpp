#pragma once
// The program's post-stop passes of a live meeting: the damaged stretches decoded again with
// the meeting model, the system track's speakers clustered again as a whole and their rows
// written, the audio compressed, and the speakers still unknown matched to the meeting's voices.
// One object per meeting: the repairs hand the refine what it must settle, the refine hands the
// voice step the speakers it found.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "velto_core/meeting/session/live_workers.hpp"
#include "velto_core/meeting/passes/refine.hpp"
#include "velto_core/meeting/passes/repair.hpp"
#include "velto_core/meeting/passes/voice_step.hpp"
#include "velto_core/meeting/session/session.hpp"

namespace velto_core::meeting::session {

struct LivePassSources {
  store::MeetingStoreHandle store;
  // The meeting's workers: the loaded meeting model, the speaker models, the saved voices.
  std::shared_ptr<const LiveMeetingWorkers> workers;
  // The application's one set: the voice step waits while a dictation holds the capture.
  std::shared_ptr<passes::ExclusiveSlots> slots = std::make_shared<passes::ExclusiveSlots>();
  std::function<bool()> dictation_in_progress;
  // Lowers the calling thread below normal priority (the capture's helper in the program).
  std::function<void(std::string_view)> lower_priority;
  std::function<std::uint64_t()> wall_unix_ms;  // stamps of the speaker store's changes
  std::chrono::milliseconds idle_poll{100};  // between idle checks while a dictation runs
};

// The session's repair spans as the repair pass takes them.
std::vector<passes::RepairSpan> repair_pass_spans(const std::vector<RepairSpan>& spans);

class LivePostStopPasses final : public PostStopPasses {
 public:
  explicit LivePostStopPasses(LivePassSources sources);

  std::uint64_t repairs(const RepairInput& input) override;
  std::uint64_t refine(MeetingEventHub& hub, const std::string& meeting_id, const SpeakerLaneReport& report,
                       const std::vector<Utterance>& utterances, tracks::LocalTraceFile* speaker_trace) override;
  std::uint64_t voices(MeetingEventHub& hub, const std::string& meeting_id, const std::array<std::vector<SampleRange>, 2>& repair_spans) override;

  const std::vector<passes::RefinedSpeaker>& refined() const { return refined_; }
  const std::optional<passes::VoiceStepReport>& voice_report() const { return voice_report_; }

 private:
  passes::SpeakerWriteContext write_context(const std::string& meeting_id) const;

  LivePassSources sources_;
  // Repaired utterances whose speaker the refine settles again.
  std::vector<store::UtteranceId> settle_;
  std::vector<passes::RefinedSpeaker> refined_;
  std::optional<passes::VoiceStepReport> voice_report_;
};

}  // namespace velto_core::meeting::session
