/*
 * Starts or stops a short test of the microphone and system audio levels outside a meeting. One
 * function does both: it first takes any stored stop function from the shared meetings state and,
 * if there was one, calls it and returns. Otherwise it opens a capture per track, feeds their
 * level readings to a levels thread that emits ticks to the interface, and stores a new stop
 * function. That function shares ownership of the captures and the thread, which keeps them alive
 * between the two calls.
 */
#include "velto_app_lib/meeting/live/level_check.hpp"

#include <array>
#include <memory>
#include <optional>
#include <vector>

#include "velto_app_lib/machine/machine.hpp"
#include "velto_app_lib/meeting/state/levels.hpp"
#include "velto_app_lib/meeting/state/meeting_state.hpp"
#include "velto_app_lib/meeting/live/control.hpp"
#include "velto_app_lib/settings/app_state.hpp"
#include "velto_app_lib/shell/app.hpp"
#include "velto_base/logging/log.hpp"
#include "velto_core/capture/capture_error.hpp"
#include "velto_core/capture/track_capture.hpp"

namespace velto_app_lib::meeting::live {

namespace {

namespace capture = velto_core::capture;
namespace vlog = velto_base::logging;
using meeting::MeetingTrack;
constexpr std::string_view kLevelTestTarget = "velto_app::meeting";

// What a running test owns: the open track captures and the levels thread reading them.
struct LevelTest {
  std::vector<capture::TrackCapture> captures;
  meeting::LevelsThreadHandle levels;

  // Every capture is asked to stop before any is waited for, so they wind down together. The
  // levels thread is stopped next, and then each capture gets up to two seconds to finish.
  void stop() {
    for (auto& c : captures) capture::request_track_stop(c);
    meeting::stop_meeting_levels_thread(levels);
    for (auto& c : captures) (void)capture::stop_track_capture(std::move(c), std::chrono::seconds(2));
    captures.clear();
  }
};

std::string_view source_kind_text(MeetingTrack track) { return track == MeetingTrack::Microphone ? "Microphone" : "Loopback"; }

}  // namespace

std::expected<void, std::string> test_meeting_levels(shell::App& app) {
  auto state = app.states().meetings;
  if (!state) return std::unexpected(std::string(meeting::kMeetingsUnavailable));
  std::function<void()> running;
  {
    velto_base::sync::LockGuard lock(state->lock);
    // Taking the function out under the lock means just one caller can run it. It is called after
    // the lock is released, because stopping can take seconds.
    running = std::exchange(state->level_test_stop, nullptr);
  }
  if (running) {
    running();
    vlog::info(kLevelTestTarget, "meeting level test stopped");
    return {};
  }
  // This check comes after the stop branch, so a stored test can still be stopped while a
  // recording is in progress.
  if (app.process().capture->in_flight.load() != 0 || app.process().meeting_session_active.load() != 0) {
    return std::unexpected(std::string(kRecordingInProgress));
  }
  // Index 0 is the microphone with the input order, index 1 the system track with the output
  // order. Both stay empty without settings.
  std::array<std::vector<velto_core::config::InputDeviceEntry>, 2> orders;
  if (auto settings = app.states().settings) {
    velto_base::sync::LockGuard lock(settings->settings_lock);
    orders = {settings->config.input_device_order, settings->config.output_device_order};
  }
  auto platform = app.states().machine.get();
  auto host = platform ? platform->audio : nullptr;

  auto test = std::make_shared<LevelTest>();
  meeting::LevelsThreadStart start;
  std::array<std::shared_ptr<capture::ResolvedDeviceSlot>, 2> slots;
  for (std::size_t i = 0; i < 2; ++i) {
    const auto track = i == 0 ? MeetingTrack::Microphone : MeetingTrack::System;
    auto [level_tx, level_rx] = velto_base::thread::make_channel<capture::LevelReading>(8);
    auto [block_tx, block_rx] = velto_base::thread::make_channel<velto_core::meeting::TrackBlock>();
    capture::TrackSelection selection{.track = track, .order = orders[i]};
    // The slot is copied before the selection is moved away; the label function reads the device
    // from it later.
    slots[i] = selection.resolved;
    auto opened = host ? capture::open_track_capture(host, capture::TrackLevelRoute{std::move(level_tx), 0, track}, std::move(selection),
                                                     std::move(block_tx), capture::DeviceLostCallback{}, capture::CaptureFailureNotifier{})
                       : std::unexpected(capture::CaptureError::no_input_device());
    // A track that cannot open is logged and skipped, so the other can still be tested alone.
    if (!opened) {
      vlog::warn(kLevelTestTarget, "a level test could not open its track",
                 {{"track", source_kind_text(track)}, {"err", capture::capture_error_to_string(opened.error())}});
      continue;
    }
    test->captures.push_back(std::move(*opened));
    start.inputs.push_back({track, std::move(level_rx)});
    auto blocks = std::make_shared<velto_base::thread::Receiver<velto_core::meeting::TrackBlock>>(std::move(block_rx));
    // The test needs levels, not audio, so the captured blocks are received and dropped.
    start.drain_auxiliary.push_back([blocks] {
      while (blocks->try_recv()) {
      }
    });
  }
  start.deadline = app.clock().monotonic() + kLevelTestLength;
  start.label = [slots](MeetingTrack track) { return device_label(*slots[track == MeetingTrack::Microphone ? 0 : 1]); };
  // The app is captured by reference and has to outlive the levels thread.
  start.emit = [&app](const meeting::MeetingLevelTick& tick) { meeting::emit_meeting_levels(app, tick); };
  start.clock = &app.clock();
  test->levels = meeting::spawn_meeting_levels_thread(std::move(start));

  std::function<void()> replaced;
  {
    velto_base::sync::LockGuard lock(state->lock);
    // Another call may have stored its own test since the first check. The newer one takes its
    // place and the older one is stopped, again outside the lock.
    replaced = std::exchange(state->level_test_stop, [test] { test->stop(); });
  }
  if (replaced) replaced();
  vlog::info(kLevelTestTarget, "meeting level test started");
  return {};
}

}  // namespace velto_app_lib::meeting::live
