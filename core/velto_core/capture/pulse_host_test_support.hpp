#pragma once
// For the tests of the real PulseAudio backend against a private daemon: a player of a known
// tone into the daemon's null sink, a check of what a capture recorded of it, and a host on
// the daemon. The bodies are compiled once, in pulse_host_test_support.cpp.
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "velto_platform/audio/audio_host.hpp"
#include "velto_platform/testing/private_pulse.hpp"

namespace velto_core::capture::testing {

// Plays a 1 kHz tone at half of full scale into the null sink until stopped.
class Player {
 public:
  explicit Player(const std::string& server);
  ~Player();
  bool failed() const { return failed_; }
  // The daemon has taken the first block.
  bool playing() const { return playing_; }
  // Frames the daemon has taken: the sound server's own clock, which slows with it on a busy
  // machine.
  std::uint64_t played_frames() const { return played_; }

 private:
  std::atomic<bool> stop_{false};
  std::atomic<bool> playing_{false};
  std::atomic<std::uint64_t> played_{0};
  std::atomic<bool> failed_{false};
  std::thread thread_;
};

// Level and pitch of the steady part of a 16 kHz capture. The pitch is read from the spacing of
// the tone's zero crossings, leaving out the longer stretches where a starved player let the
// sink fall silent.
void expect_tone(const std::vector<float>& x, const char* path);

class PulseHostTest : public ::testing::Test {
 protected:
  // Out of line: starting and ending the daemon is compiled here once, not in every test.
  PulseHostTest();
  ~PulseHostTest() override;
  void SetUp() override;
  void TearDown() override;
  velto_platform::testing::PrivatePulse pulse_;
  std::shared_ptr<velto_platform::audio::AudioHost> host_;
};

}  // namespace velto_core::capture::testing
