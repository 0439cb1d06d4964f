// A whole meeting through the program's workers on a fake audio host: both tracks captured,
// fanned, spooled and transcribed, then stopped and sealed.
#include "velto_core/live_meeting/live_workers.hpp"

#include <gtest/gtest.h>

#include <set>
#include <thread>

#include "velto_base/testing/eventually.hpp"
#include "velto_core/capture/capture_test_support.hpp"
#include "velto_core/capture/denoise.hpp"
#include "velto_core/meeting/feed/feed_test_support.hpp"
#include "velto_core/meeting/session/session_test_support.hpp"
#include "velto_core/meeting/tracks/manifest.hpp"

namespace velto_core::meeting::session {
namespace {

namespace audio = velto_platform::audio;
using velto_base::testing::eventually;

// The scripted model with a log of its own per stream: the two tracks' feeds run at once.
struct TwoTrackModel final : asr_feed::SharedStreamingModel {
  asr_feed::testing::ScriptedStreamOptions options;
  std::string_view model_id() const override { return options.model_id; }
  // The method is const and only reads `options`, so one model instance can serve both feeds.
  std::expected<std::unique_ptr<velto_asr::StreamingAsrEngine>, velto_asr::AsrError> open_stream() const override {
    return asr_feed::testing::scripted_stream(options, std::make_shared<asr_feed::testing::ScriptedStreamLog>());
  }
};

class LiveWorkersTest : public testing::SessionFixture {
 protected:
  // The two endpoints differ in rate and channel count, 48000 Hz mono against 44100 Hz stereo, so
  // one meeting has to carry two input formats side by side.
  void SetUp() override {
    host_->add_device(capture::testing::mic("mic", "Desk Mic", 48000, 1));
    host_->add_device(capture::testing::speaker("spk", "Speakers", 44100, 2));
    // live() selects the system default and names no endpoint, so without these two lines its
    // selections would have no default device to resolve to.
    host_->set_default(audio::Direction::Input, "mic");
    host_->set_default(audio::Direction::Output, "spk");
    tone("mic", 48000, 1, 300.0);
    tone("spk", 44100, 2, 700.0);
  }

  // The block length `rate / 100` is 480 at 48000 and 441 at 44100, a hundredth of a second in
  // both cases. In that time 300 Hz makes 3 whole cycles and 700 Hz makes 7, so a repeated block
  // continues the wave where the last one ended.
  void tone(const std::string& endpoint, std::uint32_t rate, std::uint16_t channels, double freq) {
    audio::FakeScript script;
    script.events = {audio::fake_f32(capture::testing::sine(freq, rate, rate / 100, 0.3, channels))};
    // The script has a single event, and repeating it keeps audio coming for as long as the test
    // waits for partials.
    script.repeat = true;
    host_->set_script(endpoint, script);
  }

  std::shared_ptr<LiveMeetingWorkers> live() {
    LiveWorkerSources sources;
    sources.meeting_id = id_;
    auto model = std::make_shared<TwoTrackModel>();
    // The lambda holds the shared pointer, so repeated loads hand out the same model and it
    // outlives this method.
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
  // The test starts the session thread directly, so it sets the claim and the session count itself
  // before the thread runs.
  c.engine.meeting_claim->store(true);
  registry_->active_meeting_sessions = 1;
  auto hub = std::make_shared<MeetingEventHub>();
  // Subscribing comes before the thread starts, so the first partials cannot be published ahead of
  // the subscription.
  auto events = hub->subscribe();
  auto [tx, rx] = vthread::make_channel<SessionControl>();
  std::optional<MeetingSessionReport> report;
  // `mutable` is needed because the body moves `rx` and `c` out. `report` is written by this
  // thread through a reference, so the test reads it only after join().
  std::thread session([&, rx = std::move(rx)]() mutable { report = run_session_thread(std::move(rx), std::move(c), hub); });

  // Both tracks' feeds turn audio into text while the meeting runs.
  std::set<MeetingTrack> heard;
  // Each poll drains the events queued so far. The set ignores repeats, so size 2 means that both
  // tracks produced at least one partial.
  const bool both = eventually([&] {
    while (auto e = events.try_recv()) {
      if (const auto* p = std::get_if<PartialEvent>(&e->value)) heard.insert(p->utterance.track);
    }
    return heard.size() == 2;
  });
  tx.send(SessionControl::Stop);
  // Joining comes before the first ASSERT, because a failed ASSERT returns from the test and
  // destroying a joinable std::thread ends the process.
  session.join();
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
    // A row with empty text does not count as transcribed, so each track needs at least one
    // utterance with words in it.
    if (!u.text.empty()) written.insert(u.track);
  }
  EXPECT_EQ(written.size(), 2u);

  // The manifest is read back from the meeting's folder, which checks what was left on disk apart
  // from what the report claims.
  const auto at_rest = tracks::read_spool_manifest(store_->store_path() / id_);
  ASSERT_TRUE(at_rest.manifest);
  ASSERT_EQ(at_rest.manifest->tracks.size(), 2u);
  for (const auto& t : at_rest.manifest->tracks) {
    EXPECT_GT(t.samples, asr_feed::kGrain) << track_label(t.track);
    EXPECT_FALSE(t.incomplete) << track_label(t.track);
  }
  ASSERT_EQ(report->tracks.size(), 2u);
  EXPECT_TRUE(report->echo.has_value());
}

}  // namespace
}  // namespace velto_core::meeting::session
