#pragma once
// The program's meeting workers: each track captured from the audio host, its fan with the
// echo stage between the two tracks, the spool writer, the boundary watch, the recognition
// feed on the meeting's shared streaming model and, when speaker models are given, the live
// speaker lane.
#include <array>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "velto_base/clock/clock.hpp"
#include "velto_core/capture/track_capture.hpp"
#include "velto_core/meeting/echo/stage.hpp"
#include "velto_core/meeting/feed/feed.hpp"
#include "velto_core/meeting/passes/repair.hpp"
#include "velto_core/meeting/passes/voice_step.hpp"
#include "velto_core/meeting/session/boundary_watch.hpp"
#include "velto_core/meeting/session/session.hpp"
#include "velto_core/meeting/session/speaker_lane.hpp"
#include "velto_core/normalize/normalize_io.hpp"
#include "velto_core/segmentation/boundary.hpp"
#include "velto_core/speaker/models.hpp"
#include "velto_core/speaker/store/speaker_store.hpp"

namespace velto_core::meeting::session {

struct LoadedStreamingModel {
  std::shared_ptr<const asr_feed::SharedStreamingModel> model;
  trace::ModelPlacement placement;
};

struct LiveSpeakerModels {
  // Both models, loaded anew for every lane and for the voice step after the stop.
  passes::SpeakerModelLoader load;
  speaker::SpeakerTuning tuning;
  // The saved people the lanes can name, read once per meeting; none names nobody.
  std::optional<speaker::store::SpeakerStore> store;
};

// The program's own speaker models, loaded anew on every call.
passes::SpeakerModelLoader embedded_speaker_model_loader();

// The lane's window step over one loaded pair of models.
LaneModelFactory lane_models_of(passes::SpeakerModelLoader load, const speaker::SpeakerTuning& tuning);

// What the program hands the live workers of one meeting.
struct LiveWorkerSources {
  std::string meeting_id;
  std::function<std::expected<LoadedStreamingModel, std::string>()> load_model;
  capture::AudioHostPtr host;
  // Microphone first, then the system's output.
  std::array<capture::TrackSelection, 2> selections{capture::TrackSelection{.track = MeetingTrack::Microphone},
                                                    capture::TrackSelection{.track = MeetingTrack::System}};
  std::function<echo::EchoPair()> echo = [] { return echo::load_echo_canceller(); };
  normalize::NormalizeOptions normalize;
  asr_feed::AsrFeedSettings feed;
  PauseCutterFactory pause_detector;  // none: the watch passes blocks by without marks
  std::optional<LiveSpeakerModels> speaker;
  std::function<void(std::span<const float>)> level;  // the microphone's level meter, when shown
  // Each track's level readings for the live level bars, microphone first; none: not shown.
  std::array<std::optional<capture::LevelSender>, 2> track_levels;
  tracks::FanSettings fan;
  std::shared_ptr<const velto_base::clock::Clock> clock;  // the real clock when absent
};

// The program's detector for the boundary watch: the pause detector shared with dictation over
// the meeting's values, with a voice-activity engine of its own per watch.
PauseCutterFactory meeting_pause_detector(segmentation::VadFactory vad);

// Opens a meeting track on the audio host for the fans (and for their one reopen).
class CaptureTrackOpener final : public tracks::TrackOpener {
 public:
  CaptureTrackOpener(capture::AudioHostPtr host, std::array<capture::TrackSelection, 2> selections,
                     std::shared_ptr<const velto_base::clock::Clock> clock,
                     std::array<std::optional<capture::LevelSender>, 2> levels = {});
  std::expected<std::unique_ptr<tracks::TrackSourceHandle>, std::string> open(MeetingTrack track, std::uint64_t first_sample,
                                                                               vthread::Sender<TrackBlock> blocks,
                                                                               std::function<void()> on_end) override;

 private:
  capture::AudioHostPtr host_;
  std::array<capture::TrackSelection, 2> selections_;
  std::shared_ptr<const velto_base::clock::Clock> clock_;
  std::array<std::optional<capture::LevelSender>, 2> levels_;
};

class LiveMeetingWorkers final : public MeetingWorkerFactory {
 public:
  explicit LiveMeetingWorkers(LiveWorkerSources sources);

  std::expected<LoadedEngine, std::string> load_engine() override;
  std::optional<std::expected<void, std::string>> prepare_speaker_lane() override;
  std::expected<tracks::SpoolWriter, std::string> spawn_spool(std::shared_ptr<tracks::Spool> spool, MeetingTrack track) override;
  std::expected<FeedWorker, std::string> spawn_feed(FeedStart start) override;
  std::expected<vthread::Thread, std::string> spawn_boundary(MeetingTrack track, vthread::Receiver<TrackBlock> blocks,
                                                             vthread::Sender<tracks::PauseMark> marks) override;
  std::expected<SpeakerWorker, std::string> spawn_speaker(MeetingTrack track, vthread::Receiver<TrackBlock> blocks,
                                                          vthread::Sender<LaneSpan> spans,
                                                          std::shared_ptr<tracks::LocalTraceFile> trace) override;
  std::expected<vthread::Thread, std::string> open_track(TrackStart start) override;
  speaker::runs::VoiceBank saved_voices() override { return saved_voices_; }
  speaker::SpeakerTuning speaker_tuning() override { return tuning(); }
  std::optional<std::string> embedding_space() override { return space_; }

  // What the speaker lanes ran with, for the passes after the stop.
  const speaker::runs::VoiceBank& voice_bank() const { return saved_voices_; }
  speaker::SpeakerTuning tuning() const { return sources_.speaker ? sources_.speaker->tuning : speaker::SpeakerTuning{}; }
  const std::optional<std::string>& space() const { return space_; }

  // Fresh streams of the meeting model once it is loaded, for the repairs after the stop.
  std::optional<passes::StreamOpener> stream_opener() const;
  const LiveWorkerSources& sources() const { return sources_; }

 private:
  LiveWorkerSources sources_;
  std::shared_ptr<CaptureTrackOpener> opener_;
  std::shared_ptr<const asr_feed::SharedStreamingModel> model_;
  store::SeqCounter seq_ = std::make_shared<std::atomic<std::uint64_t>>(0);
  // The echo pair is made with the microphone's fan and its sender kept for the system's.
  std::unique_ptr<echo::ReferenceSender> reference_;
  bool echo_made_ = false;
  speaker::runs::VoiceBank saved_voices_;
  std::optional<std::string> space_;
  // The models the lane check loaded, handed to the first lane rather than loaded again.
  std::optional<speaker::SpeakerModels> first_models_;
};

}  // namespace velto_core::meeting::session
