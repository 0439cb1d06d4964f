// A live meeting end to end on a private PulseAudio daemon with the tiny streaming model:
// espeak-ng speech into a microphone of its own and, separately, into the output whose
// monitor is the system track.
#include <gtest/gtest.h>

#include <cstdlib>
#include <set>
#include <thread>

#include "velto_asr/nemotron/loading.hpp"
#include "velto_asr/testing/nemotron_files.hpp"
#include "velto_base/testing/eventually.hpp"
#include "velto_core/capture/capture_test_support.hpp"
#include "velto_core/capture/denoise.hpp"
#include "velto_core/meeting/echo/echo_scene_test_support.hpp"
#include "velto_core/meeting/feed/nemotron_model.hpp"
#include "velto_core/meeting/session/live_workers.hpp"
#include "velto_core/meeting/session/session_test_support.hpp"
#include "velto_core/meeting/tracks/manifest.hpp"
#include "velto_platform/audio/pulse_host.hpp"
#include "velto_platform/testing/private_pulse.hpp"
#include "velto_platform/testing/pulse_player.hpp"

namespace velto_core::meeting::session {
namespace {

using namespace std::chrono_literals;

using velto_platform::testing::SpeechPlayer;

class LiveMeetingPulseTest : public testing::SessionFixture {
 protected:
  void SetUp() override {
    ASSERT_TRUE(pulse_.started()) << "pulseaudio could not be started; scripts/setup.sh installs it";
    ASSERT_TRUE(pulse_.add_microphone("velto_voice"));
    host_ = velto_platform::audio::make_pulse_host(pulse_.server());
    for (int i = 0; i < 300; ++i) {
      if (auto d = host_->devices(); d && d->size() >= 3) break;
      std::this_thread::sleep_for(100ms);
    }
    capture::override_denoiser_model(capture::testing::read_model("denoiser_identity.onnx"));
  }
  void TearDown() override { capture::override_denoiser_model({}); }

  velto_platform::testing::PrivatePulse pulse_;
  std::shared_ptr<velto_platform::audio::AudioHost> host_;
};

TEST_F(LiveMeetingPulseTest, SpeechOnBothTracksIsRecordedTranscribedAndSealed) {
  auto near = echo::testing::espeak_speech("Good morning, this is the microphone speaking about the budget.", "en");
  auto far = echo::testing::espeak_speech("Hello from the other side of the call, we can hear you well.", "en-us");
  ASSERT_TRUE(near) << near.error();
  ASSERT_TRUE(far) << far.error();
  auto model = velto_asr::nemotron::load_nemotron_shared_model(velto_asr::testing::kTestModels / "nemotron", velto_asr::testing::kNemotronModelId);
  ASSERT_TRUE(model.has_value()) << velto_asr::asr_engine_error_fmt(model.error());

  LiveWorkerSources sources;
  sources.meeting_id = id_;
  sources.load_model = [m = asr_feed::shared_streaming_model(*model)]() -> std::expected<LoadedStreamingModel, std::string> {
    return LoadedStreamingModel{m, trace::ModelPlacement{}};
  };
  sources.host = host_;
  sources.selections[0].order = {capture::testing::entry("pulse:velto_voice_mic", "velto_voice_mic")};
  sources.selections[1].order = {capture::testing::system_default()};
  auto c = config();
  c.workers = std::make_shared<LiveMeetingWorkers>(std::move(sources));
  c.budgets.stop_deadline = 5s;
  auto session = testing::start_admitted_session(std::move(c), *registry_);

  bool played = false;
  {
    std::this_thread::sleep_for(500ms);  // both tracks open before the speech starts
    SpeechPlayer mic(pulse_.server(), "velto_voice", *near);
    SpeechPlayer system(pulse_.server(), "velto_null", *far);
    played = velto_base::testing::eventually([&] { return (mic.played() && system.played()) || mic.failed() || system.failed(); }) &&
             !mic.failed() && !system.failed();
    std::this_thread::sleep_for(1500ms);  // the tail reaches the feeds
  }
  const auto report = session->stop();
  ASSERT_TRUE(played) << pulse_.log();
  ASSERT_TRUE(report);
  for (const auto& o : report->outcomes) {
    EXPECT_FALSE(std::holds_alternative<MeetingOutcome::TrackLost>(o.value));
    EXPECT_FALSE(std::holds_alternative<MeetingOutcome::SpoolFailed>(o.value));
  }

  const auto stored = row();
  EXPECT_EQ(stored.state, store::MeetingState::complete());
  EXPECT_EQ(stored.tracks.size(), 2u);
  auto rows = store_->list_utterances(id_);
  ASSERT_TRUE(rows);
  std::set<MeetingTrack> written;
  for (const auto& u : *rows) {
    if (!u.text.empty()) written.insert(u.track);
  }
  EXPECT_EQ(written.size(), 2u) << rows->size() << " rows";

  const auto at_rest = tracks::read_spool_manifest(store_->store_path() / id_);
  ASSERT_TRUE(at_rest.manifest);
  ASSERT_EQ(at_rest.manifest->tracks.size(), 2u);
  for (const auto& t : at_rest.manifest->tracks) {
    EXPECT_GT(t.samples, near->size()) << track_label(t.track);
    EXPECT_FALSE(t.incomplete) << track_label(t.track);
  }
}

}  // namespace
}  // namespace velto_core::meeting::session
