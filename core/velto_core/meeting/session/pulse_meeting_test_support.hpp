#pragma once
// A live meeting's rig on the private PulseAudio daemon: the daemon with a microphone of its
// own (the sink "velto_voice", heard by the source "velto_voice_mic") beside the output whose
// monitor is the system track, the audio host over it, the identity denoiser, and the live
// workers' sources over the tiny streaming model.
#include <memory>
#include <vector>

#include "velto_core/meeting/session/live_workers.hpp"
#include "velto_core/meeting/session/session_test_support.hpp"
#include "velto_platform/audio/pulse_host.hpp"
#include "velto_platform/testing/private_pulse.hpp"

namespace velto_core::meeting::session::testing {

class PulseMeetingFixture : public SessionFixture {
 protected:
  void SetUp() override;
  void TearDown() override;
  // The microphone from "velto_voice_mic", the system track from the output's monitor.
  LiveWorkerSources live_sources();
  // Plays `near` into the microphone's sink and `far` into the output at once (each twice, a
  // second apart, unless `twice` is false) and waits until the server has played both out and
  // both tracks have taken their tails; false when a player failed or a track never did.
  bool play(const std::vector<float>& near, const std::vector<float>& far, bool twice = true);
  // Waits until the daemon records for the meeting's two tracks.
  bool tracks_open() const;

  velto_platform::testing::PrivatePulse pulse_;
  std::shared_ptr<velto_platform::audio::AudioHost> host_;
};

}  // namespace velto_core::meeting::session::testing
