/*
 * Listens to the system output for a fixed time, counts the real packets and the loudest sample,
 * and turns them into a verdict. test_meeting_audio guards this with the recording check, supplies
 * the configured device order and stores whether sound came in one process-wide cell, which
 * meeting_audio_heard reads. That cell has its own lock, so the answer can be read from another
 * thread, and it changes only when a check received packets.
 */
#include "velto_app_lib/meeting/live/audio_check.hpp"

#include <algorithm>
#include <cmath>
#include <optional>

#include "velto_app_lib/machine/machine.hpp"
#include "velto_app_lib/services/app_services.hpp"
#include "velto_app_lib/settings/app_state.hpp"
#include "velto_app_lib/shell/app.hpp"
#include "velto_base/logging/log.hpp"
#include "velto_base/sync/mutex.hpp"
#include "velto_core/capture/capture_error.hpp"

namespace velto_app_lib::meeting::live {

namespace {

namespace capture = velto_core::capture;

struct HeardCell {
  velto_base::sync::Mutex lock;
  // Empty until a check has received packets; after that, false means silence and true means
  // sound.
  std::optional<bool> heard VELTO_GUARDED_BY(lock);
};

HeardCell& heard_cell() {
  static HeardCell cell;
  return cell;
}

}  // namespace

std::string_view meeting_audio_verdict_name(MeetingAudioVerdict verdict) {
  switch (verdict) {
    case MeetingAudioVerdict::OpenFailed: return "open_failed";
    case MeetingAudioVerdict::NoPackets: return "no_packets";
    case MeetingAudioVerdict::AllZero: return "all_zero";
    case MeetingAudioVerdict::Signal: return "signal";
  }
  return "open_failed";
}

// The order matters: packets and peak mean something only once the capture opened, and peak only
// once a packet came. The limit follows from 20 * log10(0.001) = -60, and the negated test also
// puts a NaN peak under AllZero.
MeetingAudioVerdict decide_meeting_audio(bool opened, std::uint64_t packets, float peak) {
  if (!opened) return MeetingAudioVerdict::OpenFailed;
  if (packets == 0) return MeetingAudioVerdict::NoPackets;
  // -60 dBFS and below counts as silence.
  if (!(peak > 0.001f)) return MeetingAudioVerdict::AllZero;
  return MeetingAudioVerdict::Signal;
}

std::expected<MeetingAudioVerdict, std::string> listen_to_meeting_audio(capture::AudioHostPtr host, capture::TrackSelection selection,
                                                                         std::chrono::milliseconds listen) {
  // A missing host is a verdict, whereas a device that fails to open below is returned as an error
  // with its own text.
  if (!host) return MeetingAudioVerdict::OpenFailed;
  auto [tx, rx] = velto_base::thread::make_channel<velto_core::meeting::TrackBlock>();
  selection.track = capture::MeetingTrack::System;
  auto opened = capture::open_track_capture(host, capture::TrackLevelRoute{std::nullopt, 0, capture::MeetingTrack::System},
                                            std::move(selection), std::move(tx), capture::DeviceLostCallback{},
                                            capture::CaptureFailureNotifier{});
  if (!opened) return std::unexpected(capture::capture_error_to_string(opened.error()));
  std::uint64_t packets = 0;
  float peak = 0.0f;
  std::optional<std::uint64_t> first_packet_ms;
  const auto started = std::chrono::steady_clock::now();
  // Fixed once before the loop, so arriving blocks do not prolong the listening time. The loop
  // also ends early if the channel stops delivering.
  const auto deadline = started + listen;
  velto_core::meeting::TrackBlock block;
  while (rx.recv_until(deadline, block) == velto_base::thread::RecvStatus::Value) {
    if (block.synthesized) continue;  // silence standing in for audio that never came
    if (!first_packet_ms) {
      // Measured for the log line alone; the verdict does not use it.
      first_packet_ms = static_cast<std::uint64_t>(
          std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started).count());
    }
    ++packets;
    for (float s : block.samples) peak = std::max(peak, std::fabs(s));
  }
  capture::request_track_stop(*opened);
  auto report = capture::stop_track_capture(std::move(*opened), std::chrono::seconds(2));
  // A failed stop matters only if nothing was heard. With packets in hand the verdict stands, and
  // the stop error is dropped.
  if (!report && packets == 0) return std::unexpected(capture::capture_error_to_string(report.error()));
  const auto verdict = decide_meeting_audio(true, packets, peak);
  velto_base::logging::info("velto_app::meeting", "meeting-audio test finished",
                            {{"verdict", meeting_audio_verdict_name(verdict)},
                             {"first_packet_ms", first_packet_ms ? std::to_string(*first_packet_ms) : std::string("none")}});
  return verdict;
}

std::expected<void, std::string> test_meeting_audio(shell::App& app, std::chrono::milliseconds listen) {
  if (services::is_recording_active(app)) return std::unexpected(std::string(kFinishRecordingFirst));
  capture::TrackSelection selection{.track = capture::MeetingTrack::System};
  if (auto settings = app.states().settings) {
    velto_base::sync::LockGuard lock(settings->settings_lock);
    // Copied under the lock, which is released before the blocking listen, so settings stay usable
    // meanwhile. Without settings the order stays empty.
    selection.order = settings->config.output_device_order;
  }
  auto platform = app.states().machine.get();
  auto verdict = listen_to_meeting_audio(platform ? platform->audio : nullptr, std::move(selection), listen);
  if (!verdict) return std::unexpected(verdict.error());
  // Returning here leaves the remembered answer of an earlier check in place. Silence does not
  // come this way: AllZero is a success that stores false.
  if (*verdict == MeetingAudioVerdict::OpenFailed || *verdict == MeetingAudioVerdict::NoPackets) {
    return std::unexpected(std::string(kOutputSentNoAudio));
  }
  auto& cell = heard_cell();
  velto_base::sync::LockGuard lock(cell.lock);
  cell.heard = *verdict == MeetingAudioVerdict::Signal;
  return {};
}

std::optional<bool> meeting_audio_heard() {
  auto& cell = heard_cell();
  velto_base::sync::LockGuard lock(cell.lock);
  return cell.heard;
}

}  // namespace velto_app_lib::meeting::live
