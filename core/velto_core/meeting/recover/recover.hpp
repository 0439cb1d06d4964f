#pragma once
// Meetings the program left unfinished (a crash, a power cut, a stop cut short) are finished at
// an idle moment: their missing and damaged text decoded from the spool, their system-track
// speakers embedded and refined (or given the display floor), their audio compressed, and
// their rows sealed.
#include <atomic>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "velto_base/sync/mutex.hpp"
#include "velto_core/meeting/passes/refine.hpp"
#include "velto_core/meeting/passes/repair.hpp"
#include "velto_core/meeting/passes/slots.hpp"
#include "velto_core/meeting/passes/voice_step.hpp"
#include "velto_core/meeting/tracks/manifest.hpp"
#include "velto_core/trace/meeting_trace.hpp"

namespace velto_core::meeting::recover {

using passes::RefinedSpeaker;
using passes::RepairSpan;
using store::MeetingRecord;
using store::MeetingTrack;
using store::UtteranceId;

enum class AdmissionRefusal : std::uint8_t { Wiping, AnotherMeeting, DictationInFlight, AsrBusy };
std::string_view admission_refusal_name(AdmissionRefusal refusal);

// The meeting speech model: streams of it once loaded, or why it would not load.
class MeetingModelSource {
 public:
  virtual ~MeetingModelSource() = default;
  virtual std::string model_id() const = 0;
  [[nodiscard]] virtual std::expected<passes::StreamOpener, std::string> load() = 0;
};

struct SpeakerLaneSetup {
  std::string space_id;
  passes::SpeakerModelLoader model_loader;
  std::optional<speaker::store::SpeakerStore> speaker_store;
  speaker::SpeakerTuning tuning;
};
using SpeakerLane = std::function<std::expected<SpeakerLaneSetup, std::string>()>;

struct RecoveryEmbeddings {
  std::vector<speaker::EmbeddedSegment> segments;
  std::optional<std::string> note;  // why the embedding stopped before the track's end
};

// What lives from one recovery run to the next: the one-run-at-a-time flag and the system
// tracks' embeddings of the meetings still waiting to be finished.
class RecoveryState {
 public:
  std::atomic<bool> running{false};
  velto_base::sync::Mutex mu;
  std::map<std::string, RecoveryEmbeddings> embeddings VELTO_GUARDED_BY(mu);
};

struct RecoveryContext {
  normalize::NormalizeOptions normalize;
  store::MeetingStoreHandle store;
  std::shared_ptr<passes::ExclusiveSlots> slots;
  // Drops the recogniser's resident engine to make room for the meeting model; whether a
  // standalone streaming recogniser holds residency.
  std::function<void()> evict_resident;
  std::function<bool()> standalone_streaming;
  // Lowers the calling thread below normal priority (the capture's helper in the program).
  std::function<void(std::string_view)> lower_priority;
  std::function<bool()> dictation_in_progress;
  std::function<std::optional<AdmissionRefusal>()> wipe_check;
  std::shared_ptr<MeetingModelSource> meeting_model;  // none when the model is not downloaded
  SpeakerLane speaker_lane;                           // none: the display floor alone
  std::shared_ptr<RecoveryState> state;
  std::optional<trace::MachineInfo> machine;
  std::chrono::milliseconds idle_poll{100};
};

struct RecoveredMeeting {
  std::string meeting_id;
  trace::MeetingTrace trace;
};

// One run. Blocks its thread; a refusal changes no meeting.
[[nodiscard]] std::expected<std::vector<RecoveredMeeting>, AdmissionRefusal> recover_meetings_at_idle(const RecoveryContext& ctx);

// The rows left recording or sealed, in listing order; none (and a warning) on a store error.
std::vector<MeetingRecord> list_unfinished_meetings(store::MeetingStore& meetings);

// ---- missing text ----

struct TailSpan {
  MeetingTrack track = MeetingTrack::Microphone;
  std::uint64_t start = 0;
  std::uint64_t end = 0;
};

struct MissingText {
  MeetingRecord row;
  tracks::SpoolAtRest spool;
  std::vector<TailSpan> tails;
  std::vector<RepairSpan> repairs;
};

// What each listed meeting lacks; meetings with nothing missing, or whose rows do not read,
// are passed over.
std::vector<MissingText> read_missing_text(store::MeetingStore& meetings, const std::vector<MeetingRecord>& rows);
[[nodiscard]] store::StoreResult<std::vector<UtteranceId>> repair_unfinished_spans(store::MeetingStore& meetings, const MissingText& missing,
                                                                                   const passes::StreamOpener& model,
                                                                                   const normalize::NormalizeOptions& normalize);

// ---- speaker embeddings ----

std::filesystem::path system_track_pcm16_path(const std::filesystem::path& meetings_folder, std::string_view meeting_id);
void prune_recovery_embeddings(RecoveryState& state, const std::vector<MeetingRecord>& rows);
// The ids of the rows that have no entry yet and a system-track PCM16 file.
std::vector<std::string> meetings_to_embed(RecoveryState& state, const std::filesystem::path& meetings_folder,
                                           const std::vector<MeetingRecord>& rows);
struct UnreadableMeeting {
  std::string meeting_id;
  std::string error;
};
// The worker's body: the models' error text, or the meetings whose audio could not be read.
[[nodiscard]] std::expected<std::vector<UnreadableMeeting>, std::string> recovery_voice_worker(
    RecoveryState& state, const std::vector<std::string>& ids, const passes::SpeakerModelLoader& loader,
    const std::filesystem::path& meetings_folder, const speaker::SpeakerTuning& tuning,
    const std::function<void(std::string_view)>& lower_priority = {});

}  // namespace velto_core::meeting::recover
