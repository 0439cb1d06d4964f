#pragma once
// The live meeting tests' kit: a fake app with the meeting state registered, a session source
// over fake track workers (a feed that hands in scripted final utterances, tracks that wait for
// their stop), and readers of what reached the pages.
#include <memory>
#include <string>
#include <vector>

#include "velto_app_lib/meeting/state/meeting_state.hpp"
#include "velto_app_lib/meeting/state/session_source.hpp"
#include "velto_app_lib/testing/fake_app.hpp"

namespace velto_app_lib::meeting::live::testing {

namespace msession = velto_core::meeting::session;

class ScriptedWorkers final : public msession::MeetingWorkerFactory {
 public:
  std::string meeting_id;                       // set by the source for each start
  std::vector<msession::Utterance> microphone;  // sent as final utterances when the feed starts

  std::expected<msession::LoadedEngine, std::string> load_engine() override;
  std::optional<std::expected<void, std::string>> prepare_speaker_lane() override { return std::nullopt; }
  std::expected<velto_core::meeting::tracks::SpoolWriter, std::string> spawn_spool(
      std::shared_ptr<velto_core::meeting::tracks::Spool> spool, msession::MeetingTrack track) override;
  std::expected<msession::FeedWorker, std::string> spawn_feed(msession::FeedStart start) override;
  std::expected<msession::vthread::Thread, std::string> spawn_boundary(msession::MeetingTrack track,
                                                                       msession::vthread::Receiver<velto_core::meeting::TrackBlock> blocks,
                                                                       msession::vthread::Sender<velto_core::meeting::tracks::PauseMark> marks) override;
  std::expected<msession::SpeakerWorker, std::string> spawn_speaker(msession::MeetingTrack, msession::vthread::Receiver<velto_core::meeting::TrackBlock>,
                                                                    msession::vthread::Sender<msession::LaneSpan>,
                                                                    std::shared_ptr<velto_core::meeting::tracks::LocalTraceFile>) override {
    return std::unexpected(std::string("no speaker lane"));
  }
  std::expected<msession::vthread::Thread, std::string> open_track(msession::TrackStart start) override;
};

struct LiveRig {
  LiveRig();
  ~LiveRig();

  shell::App& app() { return *fake.app; }
  meeting::MeetingState& state() { return *fake.app->states().meetings; }
  // The source every start of this rig uses; `model_error` and `config_error` make it refuse.
  void use_source(std::optional<std::string> model_error = std::nullopt, std::optional<std::string> config_error = std::nullopt,
                  bool dictating = false);
  // Payloads emitted under the event name so far, in order.
  std::vector<std::string> emitted(std::string_view event);
  // Waits (up to a generous limit) until `event` was emitted `count` times.
  bool wait_for(std::string_view event, std::size_t count = 1);
  // The titles of the notices shown, once at least `at_least` are (notices go out on the
  // blocking pool).
  std::vector<std::string> notice_titles(std::size_t at_least = 0);

  velto_app_lib::testing::FakeApp fake;
  std::shared_ptr<ScriptedWorkers> workers = std::make_shared<ScriptedWorkers>();
};

msession::Utterance final_utterance(const std::string& meeting_id, std::uint64_t seq, std::string text, msession::MeetingTrack track,
                                    std::optional<std::string> speaker = std::nullopt);

}  // namespace velto_app_lib::meeting::live::testing
