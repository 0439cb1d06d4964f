// A live meeting end to end on a private PulseAudio daemon with the tiny streaming model:
// espeak-ng speech into a microphone of its own and, separately, into the output whose
// monitor is the system track.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include <fmt/format.h>
#include <set>

#include "velto_core/meeting/echo/echo_scene_test_support.hpp"
#include "velto_core/meeting/feed/nemotron_model.hpp"
#include "velto_core/meeting/session/live_workers.hpp"
#include "velto_core/meeting/session/session_test_support.hpp"
#include "velto_core/meeting/session/pulse_meeting_test_support.hpp"
#include "velto_core/meeting/tracks/manifest.hpp"

namespace velto_core::meeting::session {
namespace {

using namespace std::chrono_literals;

class LiveMeetingPulseTest : public testing::PulseMeetingFixture {};

TEST_F(LiveMeetingPulseTest, SpeechOnBothTracksIsRecordedTranscribedAndSealed) {
  auto near = echo::testing::espeak_speech("Good morning, this is the microphone speaking about the budget.", "en");
  auto far = echo::testing::espeak_speech("Hello from the other side of the call, we can hear you well.", "en-us");
  ASSERT_TRUE(near) << near.error();
  ASSERT_TRUE(far) << far.error();
  auto c = config();
  c.workers = std::make_shared<LiveMeetingWorkers>(live_sources());
  c.budgets.stop_deadline = 5s;
  auto session = testing::start_admitted_session(std::move(c), *registry_);

  ASSERT_TRUE(tracks_open()) << pulse_.log();  // both tracks record before the speech starts
  const bool played = play(*near, *far);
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
  // What each track's feed heard says, when a track wrote nothing, whether its audio was
  // decoded, gated as silence or cut off at the stop.
  std::string feeds;
  for (const auto& t : report->tracks) {
    feeds += fmt::format("\n{}: audio {} ms, gated {} ms in {} stretches, partials {}, decoded in {} ms", track_label(t.track),
                         t.audio_ms, t.gated_ms, t.gated_stretches, t.partials, t.decode_wall_ms);
  }
  for (std::size_t i = 0; i < report->feed_cut_off.size(); ++i) {
    if (report->feed_cut_off[i]) feeds += fmt::format("\ntrack {} was cut off at the stop", i);
  }
  for (const auto& u : *rows) feeds += fmt::format("\nrow on {}: \"{}\"", track_label(u.track), u.text);
  EXPECT_EQ(written.size(), 2u) << rows->size() << " rows" << feeds;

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
