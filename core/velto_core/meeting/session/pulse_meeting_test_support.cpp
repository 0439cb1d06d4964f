/*
 * Runs a meeting's capture against a private PulseAudio daemon and plays speech into it. SetUp
 * brings up the daemon, then the audio host over it, then the identity denoiser; live_sources
 * points the workers at that host. A test would start its meeting from those sources, wait for
 * tracks_open, then call play, which returns once both spools have grown past the end of the
 * speech.
 */
#include "velto_core/meeting/session/pulse_meeting_test_support.hpp"

#include <cstdio>

#include "velto_asr/nemotron/loading.hpp"
#include "velto_asr/testing/nemotron_files.hpp"
#include "velto_core/capture/capture_test_support.hpp"
#include "velto_core/capture/denoise.hpp"
#include "velto_core/meeting/feed/nemotron_model.hpp"
#include "velto_core/meeting/tracks/at_rest.hpp"
#include "velto_base/testing/eventually.hpp"
#include "velto_platform/testing/pulse_player.hpp"

namespace velto_core::meeting::session::testing {
namespace {
// In samples at 16 kHz: 8000 / 16 = 500 ms.
constexpr std::uint64_t kHalfSecond = 8000;
}  // namespace

void PulseMeetingFixture::SetUp() {
  ASSERT_TRUE(pulse_.started()) << "pulseaudio could not be started; scripts/setup.sh installs it";
  ASSERT_TRUE(pulse_.add_microphone("velto_voice"));
  host_ = velto_platform::audio::make_pulse_host(pulse_.server());
  // The host may list devices some time after it is made, so a failed or short listing is tried
  // again.
  ASSERT_TRUE(velto_base::testing::eventually([&] {
    auto d = host_->devices();
    return d && d->size() >= 3;
  })) << "the audio host never listed the private daemon's devices";
  capture::override_denoiser_model(capture::testing::read_model("denoiser_identity.onnx"));
}

// The override is not tied to the fixture's lifetime, so an empty model is put back for the tests
// that follow.
void PulseMeetingFixture::TearDown() { capture::override_denoiser_model({}); }

LiveWorkerSources PulseMeetingFixture::live_sources() {
  LiveWorkerSources sources;
  sources.meeting_id = id_;
  auto model = velto_asr::nemotron::load_nemotron_shared_model(velto_asr::testing::kTestModels / "nemotron", velto_asr::testing::kNemotronModelId);
  if (model) {
    // The model is loaded once, here; each call of the loader hands out the same shared model.
    sources.load_model = [m = asr_feed::shared_streaming_model(*model)]() -> std::expected<LoadedStreamingModel, std::string> {
      return LoadedStreamingModel{m, trace::ModelPlacement{}};
    };
  } else {
    ADD_FAILURE() << velto_asr::asr_engine_error_fmt(model.error());
  }
  sources.host = host_;
  sources.selections[0].order = {capture::testing::entry("pulse:velto_voice_mic", "velto_voice_mic")};
  sources.selections[1].order = {capture::testing::system_default()};
  return sources;
}

bool PulseMeetingFixture::play(const std::vector<float>& near, const std::vector<float>& far, bool twice) {
  using velto_platform::testing::SpeechPlayer;
  SpeechPlayer mic(pulse_.server(), "velto_voice", near, twice);
  SpeechPlayer system(pulse_.server(), "velto_null", far, twice);
  // A failed player ends the wait at once instead of letting it run to its limit, so the failures
  // are checked again afterwards.
  const bool played = velto_base::testing::eventually([&] { return (mic.played() && system.played()) || mic.failed() || system.failed(); }) &&
                      !mic.failed() && !system.failed();
  if (!played) return false;
  // Each track has taken the tail once its spool holds half a second more than when the speech
  // had played out: the capture hands its audio on in order, to the spool and the feed alike.
  const auto folder = store_->store_path() / id_;
  // A spool that cannot be counted yet reads as zero samples.
  const auto spooled = [&](MeetingTrack track) { return tracks::spool_track_sample_count(folder, track).value_or(0); };
  // Taken only after both players are done. With 48000 samples spooled by then, the track must
  // reach 56000.
  const auto mic_then = spooled(MeetingTrack::Microphone), system_then = spooled(MeetingTrack::System);
  return velto_base::testing::eventually([&] {
    return spooled(MeetingTrack::Microphone) >= mic_then + kHalfSecond && spooled(MeetingTrack::System) >= system_then + kHalfSecond;
  });
}

bool PulseMeetingFixture::tracks_open() const {
  // The variable is set for this one command, so pactl asks the private daemon and not the user's
  // own.
  const std::string list = "PULSE_SERVER=" + pulse_.server() + " pactl list short source-outputs";
  return velto_base::testing::eventually([&] {
    std::FILE* out = ::popen(list.c_str(), "r");
    if (out == nullptr) return false;
    int lines = 0;
    // The short list has one line for each recording stream, so two lines mean both tracks are
    // being recorded.
    for (int c; (c = std::fgetc(out)) != EOF;) lines += c == '\n';
    ::pclose(out);
    return lines >= 2;
  });
}

}  // namespace velto_core::meeting::session::testing
