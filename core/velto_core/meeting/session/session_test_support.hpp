#pragma once
// The session tests' kit: a meeting store over a real file that fails on demand, a join clock
// on a manual clock, and fake track workers that finish, hang, throw or report late.
#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>

#include "velto_base/clock/clock.hpp"
#include "velto_base/testing/temp_dir.hpp"
#include "velto_core/meeting/session/session.hpp"

namespace velto_core::meeting::session::testing {

// A canonical ULID: "01J" and 23 characters of the id.
std::string meeting_ulid(std::uint64_t n = 1);

// Fails the named operation ("put_utterances", "put_gap_rows", "put_speaker_row",
// "update_meeting", "insert_meeting", "put_utterance_batch", "list_speaker_rows", ...) the given
// number of times (-1: always); counts every call.
class FlakyStore final : public store::MeetingStore {
 public:
  explicit FlakyStore(std::shared_ptr<store::MeetingStore> inner) : inner_(std::move(inner)) {}
  void fail(const std::string& op, int times = -1);
  void moved(const std::string& op, int times);  // the refusal of a moved row
  int calls(const std::string& op) const;

  const std::filesystem::path& store_path() const override { return inner_->store_path(); }
  store::StoreResult<void> insert_meeting(const store::MeetingRecord& r) override;
  store::StoreResult<store::MeetingRecord> update_meeting(std::string_view id, const store::MeetingChange& c) override;
  store::StoreResult<std::optional<store::MeetingRecord>> get_meeting(std::string_view id) override;
  store::StoreResult<store::MeetingListing> list_meeting_records() override;
  store::StoreResult<void> put_utterances(const std::vector<Utterance>& u) override;
  store::StoreResult<std::vector<Utterance>> list_utterances(std::string_view id) override;
  store::StoreResult<store::UtteranceBatch> begin_utterance_batch(std::string_view id) override;
  store::StoreResult<void> put_utterance_batch(const store::UtteranceBatch& b, const std::vector<store::Revision>& r) override;
  store::StoreResult<std::vector<store::Revision>> list_revisions(std::string_view id) override;
  store::StoreResult<void> put_gap_rows(std::string_view id, const std::vector<std::pair<std::uint64_t, GapEvent>>& g) override;
  store::StoreResult<std::vector<GapEvent>> list_gap_rows(std::string_view id) override;
  store::StoreResult<void> put_speaker_row(const std::vector<SpeakerAssignment>& rows) override;
  store::StoreResult<std::vector<SpeakerAssignment>> list_speaker_rows(std::string_view id) override;
  store::StoreResult<void> update_speaker_rows(std::string_view id, std::uint64_t local, std::optional<std::string> name) override;
  store::StoreResult<void> put_action_items(const std::vector<store::ActionItem>& items) override;
  store::StoreResult<store::ActionItem> add_action_item_row(std::string_view id, std::string_view text) override;
  store::StoreResult<std::vector<store::ActionItem>> list_action_items(std::string_view id) override;
  store::StoreResult<std::optional<store::ActionItem>> update_action_item(std::string_view id, std::uint64_t seq,
                                                                          const store::ActionItemChange& c) override;
  store::StoreResult<void> put_notes_record(const store::NotesRecord& n) override;
  store::StoreResult<std::optional<store::NotesRecord>> get_notes_record(std::string_view id) override;
  store::StoreResult<void> store_notes_and_items(std::string_view id, const std::optional<store::NotesRecord>& n,
                                                 const std::vector<store::ActionItem>& items) override;
  store::StoreResult<void> store_notes_outcome(std::string_view id, const std::optional<store::NotesRecord>& n) override;
  store::StoreResult<void> put_meeting_traces(std::string_view id, const store::MeetingTrace& t) override;
  store::StoreResult<void> put_notes_report(std::string_view id, const store::MeetingNotesReport& r) override;
  store::StoreResult<std::optional<store::MeetingTraces>> get_meeting_traces(std::string_view id) override;
  store::StoreResult<std::uint64_t> settle_notes_states() override;
  store::StoreResult<std::uint64_t> scan_meeting_folders() override;
  store::StoreResult<std::vector<std::string>> unknown_recordings() override;
  store::StoreResult<store::AudioRetentionCounts> apply_audio_retention(std::uint64_t now) override;
  store::StoreResult<void> delete_meeting(std::string_view id) override;

 private:
  // The injected error for this call, if one is due.
  std::optional<store::MeetingStoreError> due(const std::string& op);

  std::shared_ptr<store::MeetingStore> inner_;
  mutable velto_base::sync::Mutex mu_;
  std::map<std::string, int> failing_ VELTO_GUARDED_BY(mu_);
  std::map<std::string, int> moving_ VELTO_GUARDED_BY(mu_);
  std::map<std::string, int> calls_ VELTO_GUARDED_BY(mu_);
};

// A manual clock whose pauses move it; `on_pause` may move it further (a suspend).
struct ManualJoin {
  velto_base::clock::ManualClock clock;
  std::atomic<std::uint64_t> pauses{0};
  std::function<void(std::uint64_t pause_number)> on_pause;
  JoinClock join();
};

// How a fake worker ends.
enum class Behaviour : std::uint8_t { Finish, Hang, Throw, ReportLate };

// A gate the test opens to let hanging and late workers go on; opened when the kit is dropped.
struct Gate {
  SessionSignal open;
  void release() { open.set(); }
  void wait() const { (void)open.wait_for(std::chrono::seconds(30)); }
};

struct FakeTrack {
  Behaviour fan = Behaviour::Finish;
  Behaviour feed = Behaviour::Finish;
  Behaviour boundary = Behaviour::Finish;
  Behaviour speaker = Behaviour::Finish;
  bool open_fails = false;
  bool spool_fails = false;
  bool fan_lost = false;                 // the fan's report says the track was lost
  std::vector<Utterance> utterances;     // sent by the feed before it ends
  std::vector<TrackBlock> blocks;        // the track's audio, handed to every consumer and the feed
  AsrFeedReport feed_report;
  SpeakerLaneReport speaker_report;
};

class FakeWorkers : public MeetingWorkerFactory {
 public:
  FakeWorkers();
  ~FakeWorkers() override;
  std::array<FakeTrack, 2> tracks;
  std::optional<std::string> engine_error;
  std::optional<std::expected<void, std::string>> speaker_lane;  // none: no lane
  std::shared_ptr<Gate> gate = std::make_shared<Gate>();
  std::atomic<int> feeds_started{0};

  std::expected<LoadedEngine, std::string> load_engine() override;
  std::optional<std::expected<void, std::string>> prepare_speaker_lane() override { return speaker_lane; }
  std::expected<tracks::SpoolWriter, std::string> spawn_spool(std::shared_ptr<tracks::Spool> spool, MeetingTrack track) override;
  std::expected<FeedWorker, std::string> spawn_feed(FeedStart start) override;
  std::expected<vthread::Thread, std::string> spawn_boundary(MeetingTrack track, vthread::Receiver<TrackBlock> blocks,
                                                             vthread::Sender<tracks::PauseMark> marks) override;
  std::expected<SpeakerWorker, std::string> spawn_speaker(MeetingTrack track, vthread::Receiver<TrackBlock> blocks,
                                                          vthread::Sender<LaneSpan> spans,
                                                          std::shared_ptr<tracks::LocalTraceFile> trace) override;
  std::expected<vthread::Thread, std::string> open_track(TrackStart start) override;
};

// Hands every call to another factory; a test overrides only the calls it changes.
class ForwardingWorkers : public MeetingWorkerFactory {
 public:
  explicit ForwardingWorkers(std::shared_ptr<MeetingWorkerFactory> inner) : inner_(std::move(inner)) {}
  std::expected<LoadedEngine, std::string> load_engine() override { return inner_->load_engine(); }
  std::optional<std::expected<void, std::string>> prepare_speaker_lane() override { return inner_->prepare_speaker_lane(); }
  std::expected<tracks::SpoolWriter, std::string> spawn_spool(std::shared_ptr<tracks::Spool> spool, MeetingTrack track) override {
    return inner_->spawn_spool(std::move(spool), track);
  }
  std::expected<FeedWorker, std::string> spawn_feed(FeedStart start) override { return inner_->spawn_feed(std::move(start)); }
  std::expected<vthread::Thread, std::string> spawn_boundary(MeetingTrack track, vthread::Receiver<TrackBlock> blocks,
                                                             vthread::Sender<tracks::PauseMark> marks) override {
    return inner_->spawn_boundary(track, std::move(blocks), std::move(marks));
  }
  std::expected<SpeakerWorker, std::string> spawn_speaker(MeetingTrack track, vthread::Receiver<TrackBlock> blocks, vthread::Sender<LaneSpan> spans,
                                                          std::shared_ptr<tracks::LocalTraceFile> trace) override {
    return inner_->spawn_speaker(track, std::move(blocks), std::move(spans), std::move(trace));
  }
  speaker::runs::VoiceBank saved_voices() override { return inner_->saved_voices(); }
  speaker::SpeakerTuning speaker_tuning() override { return inner_->speaker_tuning(); }
  std::optional<std::string> embedding_space() override { return inner_->embedding_space(); }
  std::expected<vthread::Thread, std::string> open_track(TrackStart start) override { return inner_->open_track(std::move(start)); }
  std::optional<trace::AsrEngineReport> engine_statistics() override { return inner_->engine_statistics(); }

 protected:
  std::shared_ptr<MeetingWorkerFactory> inner_;
};

// Records the passes it was asked to run.
class RecordingPasses final : public PostStopPasses {
 public:
  std::vector<std::string> ran;
  std::optional<RepairInput> repair_input;
  std::uint64_t refine_speakers = 1;
  std::uint64_t repairs(const RepairInput& input) override;
  std::uint64_t refine(MeetingEventHub& hub, const std::string& id, const SpeakerLaneReport& report, const std::vector<Utterance>& utterances,
                         tracks::LocalTraceFile* speaker_trace) override;
  std::uint64_t voices(MeetingEventHub& hub, const std::string& id, const std::array<std::vector<SampleRange>, 2>& spans) override;
};

// A session thread running a meeting that the handle's admission let in (the meeting holds the
// engine's claim and counts as the active session).
struct RunningSession {
  std::shared_ptr<MeetingEventHub> hub;
  vthread::Sender<SessionControl> control;
  std::optional<MeetingSessionReport> report;
  std::thread thread;
  ~RunningSession();
  // Sends the stop and waits for the thread's report.
  std::optional<MeetingSessionReport> stop();
};
std::unique_ptr<RunningSession> start_admitted_session(MeetingSessionConfig c, SessionRegistry& registry,
                                                       std::shared_ptr<MeetingEventHub> hub = std::make_shared<MeetingEventHub>());

// A store over a fresh temporary folder, a manual meeting clock, fakes and a config over them.
class SessionFixture : public ::testing::Test {
 protected:
  SessionFixture();
  ~SessionFixture() override;
  MeetingSessionConfig config();
  // The stored row of the meeting.
  store::MeetingRecord row();

  velto_base::testing::TempDir dir_;
  std::shared_ptr<FlakyStore> store_;
  std::shared_ptr<ManualMeetingClock> clock_ = std::make_shared<ManualMeetingClock>(1'000);
  std::shared_ptr<ManualJoin> join_ = std::make_shared<ManualJoin>();
  std::shared_ptr<FakeWorkers> workers_ = std::make_shared<FakeWorkers>();
  std::shared_ptr<RecordingPasses> passes_ = std::make_shared<RecordingPasses>();
  std::shared_ptr<SessionRegistry> registry_ = std::make_shared<SessionRegistry>();
  std::string id_ = meeting_ulid();
};

Utterance utterance_on(MeetingTrack track, std::uint64_t seq, std::string text, std::uint64_t start_sample = 0, std::uint64_t end_sample = 16000);

}  // namespace velto_core::meeting::session::testing
