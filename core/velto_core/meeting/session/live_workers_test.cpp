// A whole meeting through the program's workers on a fake audio host: both tracks captured,
// fanned, spooled and transcribed, then stopped and sealed.
#include "velto_core/meeting/session/live_workers.hpp"
#include "velto_core/meeting/session/live_passes.hpp"
#include "velto_core/meeting/session/handle.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <set>
#include <thread>

#include "velto_base/testing/eventually.hpp"
#include "velto_core/capture/capture_test_support.hpp"
#include "velto_core/capture/denoise.hpp"
#include "velto_core/meeting/feed/feed_test_support.hpp"
#include "velto_core/meeting/passes/passes_test_support.hpp"
#include "velto_core/meeting/session/session_test_support.hpp"
#include "velto_core/meeting/tracks/manifest.hpp"
#include "velto_core/speaker/diarization_test_support.hpp"

namespace velto_core::meeting::session {
namespace {

namespace audio = velto_platform::audio;
using velto_base::testing::eventually;
using O = MeetingOutcome;


// The scripted model with a log of its own per stream: the two tracks' feeds run at once.
struct TwoTrackModel final : asr_feed::SharedStreamingModel {
  asr_feed::testing::ScriptedStreamOptions options;
  std::string_view model_id() const override { return options.model_id; }
  std::expected<std::unique_ptr<velto_asr::StreamingAsrEngine>, velto_asr::AsrError> open_stream() const override {
    return asr_feed::testing::scripted_stream(options, std::make_shared<asr_feed::testing::ScriptedStreamLog>());
  }
};

class LiveWorkersTest : public testing::SessionFixture {
 protected:
  void SetUp() override {
    host_->add_device(capture::testing::mic("mic", "Desk Mic", 48000, 1));
    host_->add_device(capture::testing::speaker("spk", "Speakers", 44100, 2));
    host_->set_default(audio::Direction::Input, "mic");
    host_->set_default(audio::Direction::Output, "spk");
    tone("mic", 48000, 1, 300.0);
    tone("spk", 44100, 2, 700.0);
  }

  void tone(const std::string& endpoint, std::uint32_t rate, std::uint16_t channels, double freq) {
    audio::FakeScript script;
    script.events = {audio::fake_f32(capture::testing::sine(freq, rate, rate / 100, 0.3, channels))};
    script.repeat = true;
    host_->set_script(endpoint, script);
  }

  std::shared_ptr<LiveMeetingWorkers> live(std::optional<LiveSpeakerModels> speaker = std::nullopt) {
    LiveWorkerSources sources;
    sources.speaker = std::move(speaker);
    sources.meeting_id = id_;
    auto model = std::make_shared<TwoTrackModel>();
    sources.load_model = [model]() -> std::expected<LoadedStreamingModel, std::string> {
      return LoadedStreamingModel{model, trace::ModelPlacement{}};
    };
    sources.host = host_;
    for (auto& selection : sources.selections) selection.order = {capture::testing::system_default()};
    sources.fan.poll_interval = std::chrono::milliseconds(5);
    return std::make_shared<LiveMeetingWorkers>(std::move(sources));
  }

  std::shared_ptr<audio::FakeHost> host_ = std::make_shared<audio::FakeHost>();
};

TEST_F(LiveWorkersTest, AMeetingRecordsAndTranscribesBothTracksAndIsSealed) {
  auto c = config();
  c.workers = live();
  c.budgets.stop_deadline = std::chrono::milliseconds(5'000);
  auto hub = std::make_shared<MeetingEventHub>();
  auto events = hub->subscribe();
  auto session = testing::start_admitted_session(std::move(c), *registry_, hub);

  // Both tracks' feeds turn audio into text while the meeting runs.
  std::set<MeetingTrack> heard;
  const bool both = eventually([&] {
    while (auto e = events.try_recv()) {
      if (const auto* p = std::get_if<PartialEvent>(&e->value)) heard.insert(p->utterance.track);
    }
    return heard.size() == 2;
  });
  const auto report = session->stop();
  ASSERT_TRUE(both) << "partials heard from " << heard.size() << " track(s)";
  ASSERT_TRUE(report);

  for (const auto& o : report->outcomes) {
    EXPECT_FALSE(std::holds_alternative<MeetingOutcome::TrackLost>(o.value));
    EXPECT_FALSE(std::holds_alternative<MeetingOutcome::SpoolFailed>(o.value));
  }
  EXPECT_EQ(row().state, store::MeetingState::complete());
  EXPECT_EQ(row().tracks.size(), 2u);

  auto rows = store_->list_utterances(id_);
  ASSERT_TRUE(rows);
  std::set<MeetingTrack> written;
  for (const auto& u : *rows) {
    if (!u.text.empty()) written.insert(u.track);
  }
  EXPECT_EQ(written.size(), 2u);

  const auto at_rest = tracks::read_spool_manifest(store_->store_path() / id_);
  ASSERT_TRUE(at_rest.manifest);
  ASSERT_EQ(at_rest.manifest->tracks.size(), 2u);
  // A partial came after a whole grain reached the track's feed, and the spool keeps all the fan
  // handed out; the stop may follow that grain before any more audio has come.
  for (const auto& t : at_rest.manifest->tracks) {
    EXPECT_GE(t.samples, asr_feed::kGrain) << track_label(t.track);
    EXPECT_FALSE(t.incomplete) << track_label(t.track);
  }
  ASSERT_EQ(report->tracks.size(), 2u);
  EXPECT_TRUE(report->echo.has_value());
}

// The first stream opened holds in the recogniser at its third grain; the other runs on.
struct HangingStreamModel final : asr_feed::SharedStreamingModel {
  std::shared_ptr<asr_feed::testing::StreamHang> hang = std::make_shared<asr_feed::testing::StreamHang>();
  std::shared_ptr<asr_feed::testing::ScriptedStreamLog> held_log = std::make_shared<asr_feed::testing::ScriptedStreamLog>();
  mutable std::atomic<int> opened{0};
  std::string_view model_id() const override { return "streaming-test"; }
  std::expected<std::unique_ptr<velto_asr::StreamingAsrEngine>, velto_asr::AsrError> open_stream() const override {
    if (opened++ != 0) return asr_feed::testing::scripted_stream({}, std::make_shared<asr_feed::testing::ScriptedStreamLog>());
    asr_feed::testing::ScriptedStreamOptions options;
    options.hang_feed_at = 2;
    options.hang = hang;
    return asr_feed::testing::scripted_stream(options, held_log);
  }
};

// A recognition stream that stops answering mid-meeting is reported within the watchdog's
// budget, however much audio waits for it; that track's recognition really stops while the
// meeting records on; and the speech engine is free for the next meeting once this one ends,
// though the stream still has not answered.
TEST_F(LiveWorkersTest, AStalledRecognitionStreamIsReportedStoppedAndLetsTheNextMeetingIn) {
  velto_base::logging::CaptureSink logs;
  auto model = std::make_shared<HangingStreamModel>();
  LiveWorkerSources sources;
  sources.meeting_id = id_;
  sources.load_model = [model]() -> std::expected<LoadedStreamingModel, std::string> { return LoadedStreamingModel{model, {}}; };
  sources.host = host_;
  for (auto& selection : sources.selections) selection.order = {capture::testing::system_default()};
  sources.fan.poll_interval = std::chrono::milliseconds(5);
  EngineGate engine;
  auto c = config();
  c.workers = std::make_shared<LiveMeetingWorkers>(std::move(sources));
  c.engine = engine;
  // A countdown on every turn that sees a new second: the test's proof that a turn ran.
  c.supervision.cap_warning = c.supervision.duration_cap;
  c.budgets.stop_deadline = std::chrono::milliseconds(5'000);
  c.budgets.late_feeds = std::chrono::milliseconds(500);
  auto spawned = spawn_meeting_session_thread(std::move(c));
  ASSERT_TRUE(spawned);
  struct Finally {
    std::function<void()> run;
    ~Finally() { run(); }
  } finally{[&] {
    model->hang->release();
    (void)spawned->join();
  }};
  auto events = meeting_event_channel_new(spawned->control());
  ASSERT_TRUE(model->hang->wait_until_held());
  // Both fans go on delivering (the spool files grow), so each has looked at its feed since the
  // stream's last take.
  const auto folder = store_->store_path() / id_;
  const auto size_of = [&](const char* name) {
    std::error_code ec;
    const auto n = std::filesystem::file_size(folder / name, ec);
    return ec ? std::uintmax_t{0} : n;
  };
  const auto mic_then = size_of("mic.pcm16"), system_then = size_of("system.pcm16");
  ASSERT_TRUE(eventually([&] { return size_of("mic.pcm16") > mic_then + 2000 && size_of("system.pcm16") > system_then + 2000; }));
  while (events.try_recv()) {
  }

  // The session clock moves a second at a time; each step waits for the turn that saw it.
  std::optional<O> stalled;
  std::uint64_t reported_after_s = 0;
  for (std::uint64_t second = 1; second <= 180 && !stalled; ++second) {
    clock_->advance(1'000);
    for (bool seen = false; !seen;) {
      MeetingEvent e;
      ASSERT_EQ(vthread::recv_within(events, std::chrono::seconds(30), e), vthread::RecvStatus::Value);
      if (std::holds_alternative<CapCountdown>(e.value)) seen = true;
      // The loop publishes a turn's countdown before its watchdog's outcome: an outcome read
      // before this step's countdown came from the turn of the step before.
      if (const auto* o = std::get_if<O>(&e.value); o && std::holds_alternative<O::Interrupted>(o->value)) {
        stalled = *o;
        reported_after_s = second - 1;
      }
    }
  }
  ASSERT_TRUE(stalled) << "the stalled stream was never reported";
  const auto reason = std::get<O::Interrupted>(stalled->value).reason;
  ASSERT_EQ(reason.kind, InterruptReason::Kind::AsrStalled);
  // Within the budget of 120 s of the stream's last take.
  EXPECT_LE(reported_after_s, 120u);
  const auto fired = logs.find("a meeting ASR feed did not consume audio within its watchdog budget");
  ASSERT_EQ(fired.size(), 1u);
  EXPECT_EQ(fired[0].target, "velto_core::watchdog");
  EXPECT_EQ(*stalled, (O{O::Interrupted{InterruptReason::asr_stalled(fired[0].field("track") == "mic" ? MeetingTrack::Microphone : MeetingTrack::System)}}));

  // Stopped with the stream still holding: the stop does not wait for it again, and the engine
  // is given back once the keeper's budget is up.
  const auto report = spawned->join();
  EXPECT_NE(std::ranges::find(report.outcomes, *stalled), report.outcomes.end());
  EXPECT_TRUE(eventually([&] { return !engine.meeting_claim->load(); }));
  id_ = testing::meeting_ulid(2);
  auto next = config();
  next.engine = engine;
  auto second = spawn_meeting_session_thread(std::move(next));
  ASSERT_TRUE(second) << meeting_start_refusal_text(second.error());
  (void)second->join();

  // When the recogniser answers again, the stalled feed ends without feeding it anything more.
  const auto fed_before = model->held_log->feeds.size();
  model->hang->release();
  ASSERT_TRUE(model->hang->wait_until_gone());
  EXPECT_EQ(model->held_log->feeds.size(), fed_before);
}

// The program's workers with the capture left out: the system track's fan hands a conversation
// of two voices to every consumer whole, so what the lanes hear does not depend on the machine's
// load.
class ConversationWorkers final : public testing::ForwardingWorkers {
 public:
  ConversationWorkers(std::shared_ptr<LiveMeetingWorkers> live, std::shared_ptr<testing::FakeWorkers> fake)
      : ForwardingWorkers(std::move(live)), fake_(std::move(fake)) {}
  std::expected<vthread::Thread, std::string> open_track(TrackStart start) override { return fake_->open_track(std::move(start)); }

 private:
  std::shared_ptr<testing::FakeWorkers> fake_;
};

class LiveSpeakersTest : public LiveWorkersTest {
 protected:
  void SetUp() override {
    conversation_ = speaker::testing::load_conversation("pair");
    ASSERT_FALSE(conversation_.samples.empty());
    conversation_.samples.resize(std::min<std::size_t>(conversation_.samples.size(), 16000 * 48));
    auto& system = workers_->tracks[track_index(MeetingTrack::System)];
    for (std::size_t at = 0; at < conversation_.samples.size(); at += 1600) {
      const auto end = std::min(conversation_.samples.size(), at + 1600);
      system.blocks.push_back(TrackBlock{.samples = std::vector<float>(conversation_.samples.begin() + static_cast<std::ptrdiff_t>(at),
                                                                       conversation_.samples.begin() + static_cast<std::ptrdiff_t>(end)),
                                         .start = at,
                                         .at_ms = at / 16});
    }
  }

  // A speaker store where the conversation's first voice is saved as Pat, from a meeting of the
  // same conversation.
  std::pair<speaker::store::SpeakerStore, std::string> pat_saved() {
    auto models = speaker::load_embedded_speaker_models();
    EXPECT_TRUE(models);
    const speaker::SpeakerTuning tuning;
    const auto earlier = speaker::testing::run_meeting(*models, conversation_.samples, tuning);
    const auto voice = earlier.voices.find(speaker::testing::speaker_of(earlier.refined, conversation_.reference, 0));
    EXPECT_NE(voice, earlier.voices.end());
    const auto bank = speaker::testing::save_voice(dir_.path() / "speakers", "Pat", voice->second.first, voice->second.second,
                                                   models->encoder->space_id(), tuning);
    EXPECT_EQ(bank.size(), 1u);
    auto opened = speaker::store::open_speaker_store(dir_.path() / "speakers");
    EXPECT_TRUE(opened);
    return {*opened, bank.empty() ? std::string() : bank.front().person};
  }

  speaker::testing::Conversation conversation_;
};

TEST_F(LiveSpeakersTest, TheStopRefinesAndNamesThroughTheProgramsPasses) {
  auto [voices, pat] = pat_saved();
  auto workers = live(LiveSpeakerModels{.load = embedded_speaker_model_loader(), .store = voices});
  auto passes = std::make_shared<LivePostStopPasses>(LivePassSources{.store = store_, .workers = workers});
  auto c = config();
  c.workers = std::make_shared<ConversationWorkers>(workers, workers_);
  c.passes = passes;
  // The join clock is a manual one: the lanes' last windows take what they take.
  c.budgets.stop_deadline = std::chrono::hours(1);
  c.budgets.speaker_join = std::chrono::hours(1);
  c.budgets.asr_drain = std::chrono::hours(1);
  auto session = testing::start_admitted_session(std::move(c), *registry_);
  // The stop comes once the system lane has worked through the conversation's last full window,
  // as it would have while the meeting ran.
  const auto trace = store_->store_path() / id_ / "speaker-trace.jsonl";
  const bool heard = eventually([&] {
    std::ifstream in(trace);
    std::string line;
    std::uint64_t last = 0;
    while (std::getline(in, line)) {
      const auto at = line.find("\"start_sample\":");
      if (at != std::string::npos) last = std::max<std::uint64_t>(last, std::stoull(line.substr(at + 15)));
    }
    return last >= 30 * 16000;
  });
  const auto report = session->stop();
  ASSERT_TRUE(heard);
  ASSERT_TRUE(report);

  std::vector<std::string> ran;
  for (const auto& p : report->post_stop_passes) ran.push_back(p.pass);
  EXPECT_EQ(ran, (std::vector<std::string>{"repairs", "refine", "compress", "finalize", "voices"}));
  ASSERT_TRUE(report->speaker_lane && report->speaker_lane->settled_count);
  // Speaker quality is the benchmark's; here the refine only has to have found voices.
  EXPECT_GE(*report->speaker_lane->settled_count, 1u);
  EXPECT_FALSE(passes->refined().empty());
  ASSERT_TRUE(passes->voice_report());

  // The refine wrote a trace line per segment after the live lane's.
  std::ifstream lines(trace);
  std::string line;
  std::size_t refine_lines = 0;
  while (std::getline(lines, line)) refine_lines += line.find("\"phase\":\"refine\"") != std::string::npos ? 1 : 0;
  EXPECT_GT(refine_lines, 0u);

  // The refine's speakers are the system rows.
  auto rows = *store_->list_speaker_rows(id_);
  std::set<std::string> labels;
  for (const auto& r : rows) labels.insert(r.speaker);
  for (const auto& speaker : passes->refined()) EXPECT_TRUE(labels.contains(speaker.label)) << speaker.label;
  // The saved voice names its speaker, live and after the refine.
  EXPECT_EQ(workers->voice_bank().size(), 1u);
  // Pat alone: the other voice is nobody saved.
  EXPECT_EQ(std::ranges::count_if(rows, [&](const SpeakerAssignment& r) { return r.link && r.link->person == pat && r.link->name == "Pat"; }), 1);
}

// A track's recognition feed on the thread the program starts for it, fed while it runs as a
// fan feeds it, hands its report to the join; a join that waits no longer than asked returns
// while the feed still runs.
TEST(LiveFeedWorker, RunsOnItsNamedThreadAndHandsItsReportToTheJoin) {
  LiveWorkerSources sources;
  sources.load_model = [model = std::make_shared<asr_feed::testing::ScriptedModel>()]() -> std::expected<LoadedStreamingModel, std::string> {
    return LoadedStreamingModel{model, {}};
  };
  LiveMeetingWorkers workers(std::move(sources));
  ASSERT_TRUE(workers.load_engine());
  auto [events, feed_side] = vthread::make_channel<tracks::TrackFeedEvent>(2048);
  auto [out, store_side] = vthread::make_channel<FeedMessage>();
  auto feed = workers.spawn_feed(FeedStart{MeetingTrack::System, std::move(feed_side), std::move(out), nullptr});
  ASSERT_TRUE(feed.has_value()) << feed.error();
  EXPECT_EQ(feed->name(), "velto-meeting-asr-system");
  EXPECT_FALSE(feed->join_for(std::chrono::milliseconds(1)).has_value());

  // Blocks of 10 ms, as capture hands them on, with a silent stretch between two words.
  const std::size_t block = 160;
  std::uint64_t at = 0;
  for (int i = 0; i < 600; ++i) {
    const float value = (i < 112 || i >= 400) ? 0.3f : 0.0f;
    ASSERT_TRUE(events.send(tracks::TrackFeedEvent::audio(asr_feed::testing::sound_block(at, block, value, at / 16))));
    at += block;
  }
  events.release();
  std::vector<FeedMessage> received;
  while (auto m = store_side.recv()) received.push_back(std::move(*m));
  auto report = feed->join();
  ASSERT_TRUE(report.has_value()) << report.error();
  EXPECT_EQ(report->outcome, asr_feed::FeedOutcome{});
  EXPECT_EQ(report->track, MeetingTrack::System);
  EXPECT_EQ(report->fed_samples, at);
  EXPECT_EQ(report->skipped_samples, 0u);
  const auto rows = asr_feed::testing::finals(received);
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].track, MeetingTrack::System);
  EXPECT_EQ(report->utterance_keys, (std::vector<asr_feed::UtteranceId>{rows[0].id, rows[1].id}));
}

// The repairs decode the spool with the meeting's own model; a track whose feed was cut off
// keeps its text.
TEST(LivePasses, RepairsDecodeTheSpoolWithTheMeetingsModel) {
  struct LevelModel final : asr_feed::SharedStreamingModel {
    passes::StreamOpener open = passes::testing::level_streams();
    std::string_view model_id() const override { return "level-stream"; }
    std::expected<std::unique_ptr<velto_asr::StreamingAsrEngine>, velto_asr::AsrError> open_stream() const override { return open(); }
  };
  for (const bool allowed : {true, false}) {
    passes::testing::PassesFixture fx;
    fx.add_meeting(store::MeetingState::recording());
    fx.spool(MeetingTrack::Microphone, passes::testing::tone(32000));
    auto u = fx.utterance(1, MeetingTrack::Microphone, 0, 32000, "hello");
    ASSERT_TRUE(fx.db().put_utterances({u}));
    LiveWorkerSources sources;
    sources.load_model = [model = std::make_shared<LevelModel>()]() -> std::expected<LoadedStreamingModel, std::string> {
      return LoadedStreamingModel{model, {}};
    };
    auto workers = std::make_shared<LiveMeetingWorkers>(std::move(sources));
    ASSERT_TRUE(workers->load_engine());
    LivePostStopPasses passes(LivePassSources{.store = fx.store(), .workers = workers});
    const RepairInput input{std::string(passes::testing::kMeetingId),
                            {RepairSpan{MeetingTrack::Microphone, {0, 32000}, {16000, 32000}, {u.id}, 0}},
                            {allowed, true},
                            true,
                            tracks::read_spool_manifest(fx.folder())};
    EXPECT_EQ(passes.repairs(input), allowed ? 1u : 0u);
    const auto batch = fx.db().begin_utterance_batch(passes::testing::kMeetingId);
    ASSERT_TRUE(batch);
    EXPECT_EQ(std::ranges::any_of(batch->revisions, [](const store::Revision& r) { return r.kind.kind == store::RevisionKind::Kind::Repair; }),
              allowed);
  }
}

}  // namespace
}  // namespace velto_core::meeting::session
