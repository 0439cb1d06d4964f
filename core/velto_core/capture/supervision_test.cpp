/*
 * Runs supervise_recording on the calling thread with one failure prepared in advance, then checks
 * the report and the state of the loss callback.
 */
#include "velto_core/capture/mic_source.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace velto_core::capture {
namespace {

// What supervision finds ends the capture with its own text, reported once, and the device
// loss callback is released uncalled.
TEST(Supervision, EachFailureEndsTheCaptureWithItsText) {
  // The last case has both counters raised and expects the ring's text, so loss in the ring takes
  // precedence over loss at the tap.
  struct Case {
    const char* text;
    bool worker_ended;
    std::uint64_t overruns;
    std::uint64_t tap_drops;
  } cases[] = {
      {"audio worker ended before capture stopped", true, 0, 0},
      {"required transcription tap lost audio", false, 0, 1},
      {"capture ring lost audio required for transcription", false, 1, 1},
  };
  for (const auto& c : cases) {
    std::vector<std::string> reports;
    auto drops = new_counter();
    drops->store(c.tap_drops);
    std::optional<CaptureFailureNotifier> notifier(
        CaptureFailureNotifier([&](std::string t) { reports.push_back(std::move(t)); }, drops));
    // No stop is ever sent, so supervision has to return because of the prepared failure.
    auto [stop_tx, stop_rx] = make_channel<StopCommand>();
    StreamErrorSlot slot;
    auto overruns = new_counter();
    overruns->store(c.overruns);
    int lost = 0;
    DeviceLostCallback on_lost([&] { ++lost; });
    supervise_recording(stop_rx, notifier, slot, [&] { return c.worker_ended; }, overruns, on_lost, velto_base::clock::real_clock());
    EXPECT_EQ(reports, std::vector<std::string>{c.text});
    // An empty callback shows that it was released, and the zero count below shows that it was not
    // called first.
    EXPECT_FALSE(static_cast<bool>(on_lost)) << c.text;
    EXPECT_EQ(lost, 0) << c.text;
  }
}

}  // namespace
}  // namespace velto_core::capture
