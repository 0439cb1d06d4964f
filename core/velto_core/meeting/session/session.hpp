#pragma once
// The live meeting session: its configuration, the record its thread owns, and the seams
// through which it starts the track workers and runs the post-stop passes (the program fills
// them with the real workers; tests with fakes).
#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <variant>
#include <vector>

#include "velto_base/clock/clock.hpp"
#include "velto_base/thread/channel.hpp"
#include "velto_base/thread/thread.hpp"
#include "velto_base/thread/worker.hpp"
#include "velto_core/meeting/clock.hpp"
#include "velto_core/meeting/session/deadline.hpp"
#include "velto_core/meeting/session/events.hpp"
#include "velto_core/meeting/session/notices.hpp"
#include "velto_core/meeting/session/signal.hpp"
#include "velto_core/meeting/session/types.hpp"
#include "velto_core/meeting/store/meeting_store.hpp"
#include "velto_core/meeting/tracks/fan.hpp"
#include "velto_core/meeting/tracks/spool.hpp"
#include "velto_core/meeting/tracks/trace_file.hpp"
#include "velto_core/speaker/runs.hpp"

namespace velto_core::meeting::session {

namespace vthread = velto_base::thread;
using std::chrono::milliseconds;

struct SupervisionSettings {
  milliseconds duration_cap{14'400'000};
  milliseconds cap_warning{300'000};
  milliseconds store_flush{1'000};
  milliseconds loop_wait{250};
  milliseconds asr_watchdog{120'000};
  milliseconds system_silence{30'000};
  milliseconds never_heard{60'000};
};

struct StopBudgets {
  milliseconds stop_deadline{1'000};
  milliseconds fan_join{5'000};
  milliseconds asr_drain{15'000};
  // How long the lease keeper waits for feeds still decoding after the drain before it gives
  // the speech engine back without them.
  milliseconds late_feeds{15'000};
  milliseconds boundary_join{2'000};
  milliseconds speaker_join{2'000};
  milliseconds sleep_park{60'000};
  milliseconds store_drain{10'000};
};

// Process-wide registrations that the application's context owns.
struct SessionRegistry {
  std::atomic<std::uint64_t> active_meeting_sessions{0};
  std::atomic<std::uint64_t> meetings_in_progress{0};  // read by the crash reports' activity marker
  std::function<void()> wake_activity_marker;
  // Lease keepers still waiting for a past meeting's late feeds; each ends within its budget.
  LeaseKeepers lease_keepers;
};

// The speech engine's side of admission: the meeting's claim and whether others hold it.
struct EngineGate {
  std::shared_ptr<std::atomic<bool>> meeting_claim = std::make_shared<std::atomic<bool>>(false);
  std::function<bool()> standalone_busy;  // true while standalone streams hold the engine
  std::shared_ptr<std::atomic<std::uint64_t>> claims = std::make_shared<std::atomic<std::uint64_t>>(0);
};

using SpeakerWorker = vthread::Worker<SpeakerLaneReport>;

// What a track's recognition feed is started with.
struct FeedStart {
  MeetingTrack track = MeetingTrack::Microphone;
  vthread::Receiver<tracks::TrackFeedEvent> events;
  vthread::Sender<FeedMessage> out;
  std::shared_ptr<tracks::LocalTraceFile> trace;  // "asr-trace.jsonl", when it opened
};

// What opening a track and starting its fan takes.
struct TrackStart {
  MeetingTrack track = MeetingTrack::Microphone;
  std::vector<tracks::FanConsumer> consumers;
  std::optional<vthread::Sender<tracks::TrackFeedEvent>> feed;
  std::optional<vthread::Receiver<tracks::PauseMark>> pause_marks;
  vthread::Receiver<std::monostate> stop_requests;
  vthread::Sender<tracks::FanOutReport> report;
  vthread::Sender<tracks::FanNotice> notices;
  std::stop_token stop;         // the session's
  std::stop_token recognition;  // the track's recognition feed's, when it has one
  std::shared_ptr<tracks::SessionFlags> flags;
  std::shared_ptr<const MeetingClock> clock;
  std::uint64_t session_start_ms = 0;
  std::shared_ptr<tracks::TrackFanStats> stats;
};

struct LoadedEngine {
  std::string model_id;
  trace::ModelPlacement placement;
};

// The track workers of a meeting; the program's implementation wraps the real fan, capture,
// recognition feed, boundary watch, speaker worker and spool writer.
class MeetingWorkerFactory {
 public:
  virtual ~MeetingWorkerFactory() = default;
  [[nodiscard]] virtual std::expected<LoadedEngine, std::string> load_engine() = 0;
  // None: the meeting has no speaker lane; an error: the lane is unavailable, for that reason.
  [[nodiscard]] virtual std::optional<std::expected<void, std::string>> prepare_speaker_lane() = 0;
  [[nodiscard]] virtual std::expected<tracks::SpoolWriter, std::string> spawn_spool(std::shared_ptr<tracks::Spool> spool, MeetingTrack track) = 0;
  [[nodiscard]] virtual std::expected<FeedWorker, std::string> spawn_feed(FeedStart start) = 0;
  [[nodiscard]] virtual std::expected<vthread::Thread, std::string> spawn_boundary(MeetingTrack track, vthread::Receiver<TrackBlock> blocks,
                                                                                   vthread::Sender<tracks::PauseMark> marks) = 0;
  [[nodiscard]] virtual std::expected<SpeakerWorker, std::string> spawn_speaker(MeetingTrack track, vthread::Receiver<TrackBlock> blocks,
                                                                                vthread::Sender<LaneSpan> spans,
                                                                                std::shared_ptr<tracks::LocalTraceFile> trace) = 0;
  // The people the speaker lane can name, when the lane has any.
  virtual speaker::runs::VoiceBank saved_voices() { return {}; }
  virtual speaker::SpeakerTuning speaker_tuning() { return {}; }
  virtual std::optional<std::string> embedding_space() { return std::nullopt; }
  // Opens the track's capture and starts its fan thread.
  [[nodiscard]] virtual std::expected<vthread::Thread, std::string> open_track(TrackStart start) = 0;
  // The shared engine's run statistics, when one was loaded.
  virtual std::optional<trace::AsrEngineReport> engine_statistics() { return std::nullopt; }
};

// What the repairs pass gets.
struct RepairInput {
  std::string meeting_id;
  std::vector<RepairSpan> spans;
  std::array<bool, 2> allowed{true, true};
  bool store_drained = false;
  std::optional<tracks::SpoolAtRest> spool;
};

// The post-stop passes, run in order after the seal; the program plugs in the repair, refine
// and voice steps.
class PostStopPasses {
 public:
  virtual ~PostStopPasses() = default;
  virtual std::uint64_t repairs(const RepairInput&) { return 0; }
  // One system-track speaker report; returns the speakers it settled. The speaker trace takes a
  // line per segment when the meeting keeps one.
  virtual std::uint64_t refine(MeetingEventHub& /*hub*/, const std::string& /*meeting_id*/, const SpeakerLaneReport& /*report*/,
                               const std::vector<Utterance>& /*utterances*/, tracks::LocalTraceFile* /*speaker_trace*/) {
    return 0;
  }
  virtual std::vector<store::AudioTrackRef> compress(const std::filesystem::path& folder, const tracks::SpoolManifest& manifest,
                                                     const std::vector<MeetingTrack>& excluded);
  // Returns its own wall time in milliseconds.
  virtual std::uint64_t voices(MeetingEventHub& /*hub*/, const std::string& /*meeting_id*/,
                               const std::array<std::vector<SampleRange>, 2>& /*repair_spans*/) {
    return 0;
  }
};

// The cost of a meeting phase, measured by the program's phase meter.
class SessionPhaseMeter {
 public:
  virtual ~SessionPhaseMeter() = default;
  virtual void start(trace::MeetingPhase phase) = 0;
  virtual void tick() = 0;
  virtual void sample() = 0;
  virtual trace::PhaseResources finish() = 0;
  virtual std::optional<std::uint64_t> resident_mb() = 0;
  // This process's resident memory read now, finished phase or not.
  virtual std::optional<std::uint64_t> process_resident_mb() = 0;
};

struct MeetingSessionConfig {
  std::string meeting_id;
  std::string description;
  std::optional<std::string> project;  // filed from the start
  std::optional<std::string> title;
  std::optional<store::MeetingInvite> invite;
  std::optional<trace::MeetingStartSource> started_from;
  store::MeetingStoreHandle store;
  std::shared_ptr<const MeetingClock> clock;
  JoinClock join_clock;
  std::shared_ptr<MeetingWorkerFactory> workers;
  std::shared_ptr<PostStopPasses> passes;
  std::shared_ptr<SessionPhaseMeter> phase_meter;  // may be none
  std::shared_ptr<SessionRegistry> registry;
  EngineGate engine;
  std::function<bool()> dictation_probe;                 // true while a dictation is under way
  std::function<std::uint64_t()> active_dictation_captures;
  std::shared_ptr<std::atomic<std::uint64_t>> lease_keepers = std::make_shared<std::atomic<std::uint64_t>>(0);
  SupervisionSettings supervision;
  StopBudgets budgets;
  std::function<std::uint64_t()> wall_unix_ms;  // the meeting's wall clock
  std::string user_display_name = "Me";
  std::size_t feed_queue = 2048;
  // Set once the row is sealed, whether or not the write succeeded.
  std::shared_ptr<SessionSignal> sealed = std::make_shared<SessionSignal>();
};

// Per-track state the loop and the stop sequence keep.
struct TrackSlot {
  MeetingTrack track = MeetingTrack::Microphone;
  std::shared_ptr<tracks::TrackFanStats> stats = std::make_shared<tracks::TrackFanStats>();
  std::optional<vthread::Sender<std::monostate>> stop_requests;
  std::optional<vthread::Receiver<tracks::FanOutReport>> fan_reports;
  std::optional<vthread::Sender<tracks::TrackFeedEvent>> feed_sender;
  std::vector<tracks::FanConsumer> consumers;
  std::optional<tracks::SpoolWriterHandle> spool;
  std::optional<vthread::Thread> fan;
  std::optional<vthread::Thread> boundary;
  std::optional<FeedWorker> feed;
  std::vector<SampleRange> repair_spans;
  bool repairs_allowed = true;
  bool recognition_stopped = false;  // the watchdog gave up on the feed
  bool report_recorded = false;
  bool lost = false;
  std::uint32_t consumer_losses = 0;
  std::uint64_t lost_samples = 0;
};

struct StoreWriterLink;

// The record the session thread owns for the whole meeting.
struct MeetingSession {
  explicit MeetingSession(MeetingSessionConfig c);
  ~MeetingSession();
  MeetingSession(const MeetingSession&) = delete;
  MeetingSession& operator=(const MeetingSession&) = delete;

  MeetingSessionConfig config;
  std::shared_ptr<MeetingEventHub> hub;
  MeetingSessionReport report;
  std::optional<vthread::Receiver<SessionControl>> commands;

  // Time on the session clock.
  std::uint64_t now_ms() const { return config.clock->now_ms(); }
  std::uint64_t recording_start_ms = 0;
  std::optional<std::uint64_t> pause_start;
  // The session's one stop: every track worker follows it; raised once, by the stop sequence.
  std::stop_source stop;
  std::shared_ptr<tracks::SessionFlags> flags = std::make_shared<tracks::SessionFlags>();
  std::optional<MeetingOutcome> end_preset;
  bool sleep_stop = false;
  bool watchdog_fired = false;
  std::uint64_t last_turn_ms = 0;
  std::uint64_t last_countdown_ms = 0;

  // Notices: the workers' own channel and the fans' channel.
  vthread::Sender<SessionNotice> notice_sender;
  vthread::Receiver<SessionNotice> notices;
  vthread::Sender<tracks::FanNotice> fan_notice_sender;
  vthread::Receiver<tracks::FanNotice> fan_notices;
  std::shared_ptr<std::atomic<std::uint64_t>> notices_dropped = std::make_shared<std::atomic<std::uint64_t>>(0);
  std::uint64_t gap_local_id = 0;
  std::vector<RepairSpan> repairs;

  std::array<TrackSlot, 2> slots{TrackSlot{.track = MeetingTrack::Microphone}, TrackSlot{.track = MeetingTrack::System}};

  std::unique_ptr<StoreWriterLink> writer;
  bool has_speaker_lane = false;
  std::optional<std::string> speaker_unavailable;
  std::vector<std::pair<MeetingTrack, SpeakerWorker>> speaker_workers;
  std::vector<SpeakerLaneReport> speaker_reports;
  std::shared_ptr<tracks::Spool> spool;
  std::shared_ptr<tracks::LocalTraceFile> asr_trace;
  std::shared_ptr<tracks::LocalTraceFile> speaker_trace;
  EngineLease lease;
  std::optional<LeaseKeeper> keeper;  // holds the lease while late feeds end
  bool keeper_holds_lease = false;
  bool engine_loaded = false;
  bool holds_registration = false;

  // Figures of the stop.
  std::uint64_t active_ms = 0;
  std::uint64_t ended_unix_ms = 0;
  bool store_drained = false;
  std::vector<std::pair<MeetingTrack, std::shared_ptr<tracks::LateWriter>>> late_writers;
  std::vector<store::AudioTrackRef> track_refs;
  std::optional<std::uint64_t> repaired;
};

// Active time: time since the recording started less every pause, the open one included.
std::uint64_t session_active_ms(const MeetingSession& s, std::uint64_t now);

// Adds an outcome: publishes a copy, then appends it.
void add_meeting_outcome(MeetingSession& s, MeetingOutcome outcome);
// Folds a track's fan-out report into the session.
void record_track_outcomes(MeetingSession& s, std::size_t track, tracks::FanOutReport report);
// The user's sentence for an outcome.
std::string_view meeting_outcome_message(const MeetingOutcome& outcome);
// The same for the outcome that ended a meeting, knowing whether a salvage transcript was kept.
std::string_view meeting_outcome_message(const MeetingOutcome& outcome, bool transcript_kept);

// Applies every waiting notice without waiting.
void write_gap_rows(MeetingSession& s);

// The session start: true when the meeting runs (perhaps degraded).
bool run_meeting_session(MeetingSession& s);
// The supervision loop, until something ends the meeting.
void run_supervision_loop(MeetingSession& s);
// Stops and joins every worker within its budget, seals, runs the passes, finishes the row.
void run_stop_sequence(MeetingSession& s);
// The whole thread body.
MeetingSessionReport run_session_thread(vthread::Receiver<SessionControl> commands, MeetingSessionConfig config,
                                        std::shared_ptr<MeetingEventHub> hub);

}  // namespace velto_core::meeting::session
