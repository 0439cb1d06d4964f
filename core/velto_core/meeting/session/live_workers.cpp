/*
 * Turns the sources given for one meeting into running workers: captures, fans, spool writers,
 * boundary watches, recognition feeds and speaker lanes. Audio goes from a capture through a
 * bounded channel to the track's fan, which hands it to the consumers. load_engine has to succeed
 * before spawn_feed or stream_opener can give anything, and prepare_speaker_lane has to run before
 * spawn_speaker for the lanes to know the saved voices. The feeds share one model and one sequence
 * counter, while each boundary watch builds an engine of its own. Failures come back as text for
 * the session to report.
 */
#include "velto_core/meeting/session/live_workers.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "velto_base/logging/log.hpp"

namespace velto_core::meeting::session {

namespace vlog = velto_base::logging;

namespace {

// Rewrites a capture's report in the fan's terms. A gap over samples 1600 to 3200 with reason
// Synthesized becomes {1600, 3200, true}; with another reason the flag is false. A failed end
// without text gets a stock sentence, so failure is set for a failed capture and stays unset for
// one that ended normally.
tracks::TrackCaptureReport fan_capture_report(const capture::TrackReport& r) {
  tracks::TrackCaptureReport out;
  out.gaps.reserve(r.gaps.size());
  for (const auto& g : r.gaps) out.gaps.push_back({g.range.start, g.range.end, g.reason == GapReason::Synthesized});
  if (r.end.failed) out.failure = r.end.text.empty() ? std::string("the track's capture failed") : r.end.text;
  out.samples = r.end_position;
  out.thread_cpu_ms = r.thread_cpu_ms;
  out.processed_samples = r.audio_samples;
  out.high_pass_ms = r.high_pass_ms;
  out.resample_ms = r.resample_ms;
  out.gtcrn_ms = r.denoise_ms;
  return out;
}

// One opened capture run of a track.
class CaptureSource final : public tracks::TrackSourceHandle {
 public:
  explicit CaptureSource(capture::TrackCapture capture) : capture_(std::move(capture)) {}
  void request_stop() override {
    if (capture_) capture::request_track_stop(*capture_);
  }
  // The capture is taken out of capture_ before it is stopped, so the handle is spent even when
  // the stop fails: a second stop gets an error and a later request_stop does nothing.
  std::expected<tracks::TrackCaptureReport, std::string> stop(std::chrono::nanoseconds deadline) override {
    if (!capture_) return std::unexpected(std::string("the track's capture was already stopped"));
    auto capture = std::move(*capture_);
    capture_.reset();
    auto report = capture::stop_track_capture(std::move(capture), deadline);
    if (!report) return std::unexpected(capture::capture_error_to_string(report.error()));
    return fan_capture_report(*report);
  }

 private:
  std::optional<capture::TrackCapture> capture_;
};

}  // namespace

CaptureTrackOpener::CaptureTrackOpener(capture::AudioHostPtr host, std::array<capture::TrackSelection, 2> selections,
                                       std::shared_ptr<const velto_base::clock::Clock> clock,
                                       std::array<std::optional<capture::LevelSender>, 2> levels)
    : host_(std::move(host)), selections_(std::move(selections)), clock_(std::move(clock)), levels_(std::move(levels)) {}

// Errors come back as text, and a missing host is refused before anything is opened. first_sample
// is the position the capture starts from: open_track passes 0 for a track's first run.
std::expected<std::unique_ptr<tracks::TrackSourceHandle>, std::string> CaptureTrackOpener::open(MeetingTrack track, std::uint64_t first_sample,
                                                                                                 vthread::Sender<TrackBlock> blocks,
                                                                                                 std::function<void()> on_end) {
  if (!host_) return std::unexpected(std::string("no audio host is available for the meeting"));
  // Both callbacks below hold this one function, so a failure and a lost device end the track the
  // same way. Nothing here limits it to one call; the one open_track passes only sets a flag,
  // which bears repeating. An empty function is skipped.
  auto ended = std::make_shared<std::function<void()>>(std::move(on_end));
  capture::CaptureFailureNotifier notifier([ended, track](std::string text) {
    vlog::error(kMeetingTarget, "the meeting track failed", {{"track", track_label(track)}, {"message", text}});
    if (*ended) (*ended)();
  });
  capture::DeviceLostCallback lost([ended] {
    if (*ended) (*ended)();
  });
  const auto& clock = clock_ ? *clock_ : velto_base::clock::real_clock();
  auto opened = capture::open_track_capture(host_, capture::TrackLevelRoute{levels_[track_index(track)], first_sample, track}, selections_[track_index(track)],
                                            std::move(blocks), std::move(lost), std::move(notifier), clock);
  if (!opened) return std::unexpected(capture::capture_error_to_string(opened.error()));
  return std::make_unique<CaptureSource>(std::move(*opened));
}

// The opener is built from sources_, not from the parameter, which has already been moved from.
// This relies on sources_ being declared before opener_ in the class.
LiveMeetingWorkers::LiveMeetingWorkers(LiveWorkerSources sources)
    : sources_(std::move(sources)), opener_(std::make_shared<CaptureTrackOpener>(sources_.host, sources_.selections, sources_.clock, sources_.track_levels)) {}

// model_ is set only once the source has given a real model, so a failed load leaves it as it was.
// Feeds and stream openers take their share of the model from here.
std::expected<LoadedEngine, std::string> LiveMeetingWorkers::load_engine() {
  if (!sources_.load_model) return std::unexpected(std::string("no streaming model is configured for meetings"));
  auto loaded = sources_.load_model();
  if (!loaded) return std::unexpected(loaded.error());
  if (!loaded->model) return std::unexpected(std::string("the streaming model source gave no model"));
  model_ = loaded->model;
  return LoadedEngine{std::string(model_->model_id()), loaded->placement};
}

// Nothing is built until the returned factory is called, and each call makes a fresh engine and
// detector, so two watches never mix their speech state. A missing engine shows up as an error at
// that call, not here.
PauseCutterFactory meeting_pause_detector(segmentation::VadFactory vad) {
  return [vad = std::move(vad)]() -> std::expected<PauseCutter, std::string> {
    if (!vad) return std::unexpected(std::string("no voice-activity engine is configured"));
    auto engine = vad();
    if (!engine) return std::unexpected(engine.error());
    const auto& v = kMeetingBoundaryValues;
    // The values are matched to the config's fields by position, so the order of
    // kMeetingBoundaryValues must follow that of BoundaryConfig. The detector is set for 16000
    // samples a second.
    auto detector = std::make_shared<segmentation::BoundaryDetector>(segmentation::BoundaryConfig{v[0], v[1], v[2], v[3], v[4], v[5], v[6]}, 16000);
    // Shared ownership lets the cutter, and copies of it, go on with the same detector and engine
    // from one push to the next.
    std::shared_ptr<segmentation::VadEngine> shared = std::move(*engine);
    // There are three outcomes: an error from the detector, nullopt when these samples bring no
    // cut, or the cut's end in milliseconds with whether it was forced.
    return PauseCutter([detector, shared](std::span<const float> samples) -> std::expected<std::optional<BoundaryCutAt>, std::string> {
      auto pushed = segmentation::boundary_detector_push(*detector, *shared, samples);
      if (!pushed) return std::unexpected(pushed.error());
      if (!*pushed) return std::nullopt;
      return BoundaryCutAt{(*pushed)->end_ms, (*pushed)->forced};
    });
  };
}

passes::SpeakerModelLoader embedded_speaker_model_loader() {
  return []() -> std::expected<speaker::SpeakerModels, std::string> {
    auto models = speaker::load_embedded_speaker_models();
    if (!models) return std::unexpected(models.error().text());
    return std::move(*models);
  };
}

// The models are loaded when the returned factory is called, not here, so a load error reaches
// whoever starts the lane. The tuning is copied into the factory and may change or go away
// afterwards.
LaneModelFactory lane_models_of(passes::SpeakerModelLoader load, const speaker::SpeakerTuning& tuning) {
  return [load = std::move(load), tuning]() -> std::expected<LaneModels, std::string> {
    if (!load) return std::unexpected(std::string("no speaker models are installed"));
    auto loaded = load();
    if (!loaded) return std::unexpected(loaded.error());
    auto models = std::make_shared<speaker::SpeakerModels>(std::move(*loaded));
    // The window is the smaller of what the loaded segmenter accepts and the program's constant:
    // if the segmenter took 80000 samples and the constant were 160000, the lane would use 80000.
    const std::size_t window = std::min(models->segmenter->max_window_samples(), speaker::kSegmenterWindow);
    return LaneModels{window, [models, tuning](std::span<const float> x, std::uint64_t first) {
                        return speaker::segment_and_embed(*models->segmenter, *models->encoder, x, first, tuning);
                      }};
  };
}

// The outer optional tells whether the meeting has a speaker lane at all; the inner result tells
// whether its models loaded. A voice store that cannot be read is only logged, and the lane still
// counts as ready with no saved voices.
std::optional<std::expected<void, std::string>> LiveMeetingWorkers::prepare_speaker_lane() {
  if (!sources_.speaker) return std::nullopt;
  using Ready = std::expected<void, std::string>;
  if (!sources_.speaker->load) return Ready(std::unexpected(std::string("no speaker models are installed")));
  auto models = sources_.speaker->load();
  if (!models) return Ready(std::unexpected(models.error()));
  // The space is read before the models are moved away. The voice bank below is asked for by this
  // space, so that saved voices are compared with embeddings of the same encoder.
  space_ = models->encoder->space_id();
  first_models_ = std::move(*models);
  // Emptied first, so that a repeated call whose store is absent or unreadable does not keep the
  // voices of the call before.
  saved_voices_.clear();
  if (sources_.speaker->store) {
    auto bank = sources_.speaker->store->speaker_store_txn_voice_bank(*space_);
    if (bank) {
      saved_voices_ = std::move(*bank);
    } else {
      vlog::warn(kMeetingTarget, "the saved voices could not be read; the speaker lane will name nobody", {{"error", speaker::store::speaker_store_error_text(bank.error())}});
    }
  }
  return Ready{};
}

std::optional<passes::StreamOpener> LiveMeetingWorkers::stream_opener() const {
  if (!model_) return std::nullopt;
  // The opener holds its own share of the model and stays usable after these workers are gone.
  return [model = model_] { return model->open_stream(); };
}

std::expected<tracks::SpoolWriter, std::string> LiveMeetingWorkers::spawn_spool(std::shared_ptr<tracks::Spool> spool, MeetingTrack track) {
  auto writer = tracks::spawn_spool_writer(std::move(spool), track);
  if (!writer) return std::unexpected(tracks::spool_error_fmt(writer.error()));
  return std::move(*writer);
}

std::expected<FeedWorker, std::string> LiveMeetingWorkers::spawn_feed(FeedStart start) {
  if (!model_) return std::unexpected(std::string("the meeting's streaming model is not loaded"));
  // The start is kept behind a shared pointer so that the thread's function can carry it and move
  // it out when it runs. Both tracks' feeds get the same seq_ and so draw their numbers from one
  // counter.
  auto feed = std::make_shared<asr_feed::AsrFeedStart>(asr_feed::AsrFeedStart{
      .messages = std::move(start.events),
      .out = std::move(start.out),
      .meeting_id = sources_.meeting_id,
      .seq = seq_,
      .normalize = sources_.normalize,
      .model = model_,
      .settings = sources_.feed,
      .trace = std::move(start.trace),
      .track = start.track,
      .clock = sources_.clock,
  });
  return FeedWorker::spawn(fmt::format("velto-meeting-asr-{}", track_label(start.track)), [feed](vthread::WorkerControl& control) {
    // The stop token exists only once the worker has its control, so it is filled in here, before
    // the start is moved into the feed. The function can therefore run only once.
    feed->stop = control.stop_token();
    return asr_feed::run_asr_feed(std::move(*feed));
  });
}

std::expected<vthread::Thread, std::string> LiveMeetingWorkers::spawn_boundary(MeetingTrack track, vthread::Receiver<TrackBlock> blocks,
                                                                               vthread::Sender<tracks::PauseMark> marks) {
  return spawn_boundary_watch_thread(BoundaryWatchStart{track, std::move(blocks), std::move(marks), sources_.pause_detector});
}

std::expected<SpeakerWorker, std::string> LiveMeetingWorkers::spawn_speaker(MeetingTrack track, vthread::Receiver<TrackBlock> blocks,
                                                                            vthread::Sender<LaneSpan> spans,
                                                                            std::shared_ptr<tracks::LocalTraceFile> trace) {
  if (!sources_.speaker) return std::unexpected(std::string("the meeting has no speaker lane"));
  passes::SpeakerModelLoader load = sources_.speaker->load;
  // The first lane to start takes the models prepare_speaker_lane loaded; later lanes load their
  // own.
  if (first_models_) {
    auto first = std::make_shared<std::optional<speaker::SpeakerModels>>(std::move(first_models_));
    // Moving from an optional leaves it engaged, so without this reset the next lane would be
    // handed emptied models.
    first_models_.reset();
    // The new loader captures the old one before replacing it. Its first call gives the kept
    // models, and any further call loads afresh.
    load = [first, load]() -> std::expected<speaker::SpeakerModels, std::string> {
      if (*first) {
        auto models = std::move(**first);
        first->reset();
        return models;
      }
      return load();
    };
  }
  auto lane = std::make_shared<LaneStart>(LaneStart{track, std::move(blocks), std::move(spans), lane_models_of(std::move(load), sources_.speaker->tuning),
                                                    sources_.speaker->tuning, saved_voices_, std::move(trace)});
  return SpeakerWorker::spawn(fmt::format("velto-speaker-{}", track_label(track)),
                              [lane](vthread::WorkerControl&) { return run_speaker_lane(std::move(*lane)); });
}

// Opens the capture first and starts the fan only when that worked. The microphone has to open
// before the system for echo cancelling: the stage lives only in the call that makes the pair and
// only the microphone's fan takes it, while the sender waits in reference_.
std::expected<vthread::Thread, std::string> LiveMeetingWorkers::open_track(TrackStart start) {
  // The pair is made once, with whichever track opens first; the stage cancels on the
  // microphone's fan against the reference the system's fan sends it.
  std::unique_ptr<echo::EchoStage> stage;
  if (!echo_made_) {
    echo_made_ = true;
    auto pair = sources_.echo ? sources_.echo() : echo::EchoPair{};
    reference_ = std::move(pair.sender);
    stage = std::move(pair.stage);
  }
  auto [source_tx, source_rx] = vthread::make_channel<TrackBlock>(tracks::kSourceChannelBlocks);
  // Shared by the capture's end callback, which sets it, and the fan, which gets it as st.failed.
  // It is atomic because the two may be on different threads.
  auto failed = std::make_shared<std::atomic<bool>>(false);
  // Read before the device opens, so the time the open takes does not shift the echo anchors, and
  // before start.clock is moved into the fan's state.
  const auto open_ms = start.clock->now_ms();
  auto source = opener_->open(start.track, 0, std::move(source_tx), [failed] { failed->store(true); });
  if (!source) return std::unexpected(source.error());

  tracks::TrackFanState st;
  st.track = start.track;
  st.settings = sources_.fan;
  st.source = std::move(source_rx);
  st.source_handle = std::move(*source);
  st.stop_requests = std::move(start.stop_requests);
  // With the opener the fan can reopen its track without coming back through open_track, so the
  // echo pair is left alone.
  st.opener = opener_;
  st.failed = failed;
  if (start.track == MeetingTrack::Microphone) {
    if (stage) {
      std::vector<TrackBlock> nothing_yet;
      stage->anchor(open_ms, nothing_yet);
      st.echo = std::move(stage);
    }
    st.level = sources_.level;
  } else {
    // The reference's host times on the session clock, as the microphone's stage anchors its own.
    if (reference_) reference_->set_epoch(open_ms);
    st.reference = std::move(reference_);
  }
  st.consumers = std::move(start.consumers);
  st.pause_marks = std::move(start.pause_marks);
  st.feed = std::move(start.feed);
  st.notices = std::move(start.notices);
  st.stop = std::move(start.stop);
  st.recognition = std::move(start.recognition);
  st.flags = std::move(start.flags);
  st.clock = std::move(start.clock);
  st.session_start_ms = start.session_start_ms;
  st.stats = std::move(start.stats);
  st.report = std::move(start.report);
  auto fan = tracks::spawn_track_fan(std::move(st));
  if (!fan) {
    // start.track is still good here: it was copied into the state, while the channels and handles
    // were moved and are gone with the failed fan.
    vlog::error(kMeetingTarget, "the meeting fan-out would not start", {{"track", track_label(start.track)}, {"error", fan.error()}});
    return std::unexpected(fan.error());
  }
  return std::move(*fan);
}

}  // namespace velto_core::meeting::session
