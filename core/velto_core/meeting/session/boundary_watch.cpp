/*
 * Turns a track's sample blocks into pause marks at absolute sample positions. The spawned thread
 * runs a loop that feeds each block to the detector and tries to send a mark for a reported cut.
 * It ends when the blocks run out, the mark channel closes or the detector fails.
 */
#include "velto_core/meeting/session/boundary_watch.hpp"

#include <memory>

#include "velto_base/logging/log.hpp"
#include "velto_core/meeting/session/deadline.hpp"

namespace velto_core::meeting::session {

namespace vlog = velto_base::logging;
namespace vthread = velto_base::thread;

void run_boundary_watch(BoundaryWatchStart start) {
  const auto label = track_label(start.track);
  auto detector = start.detector ? start.detector() : std::expected<PauseCutter, std::string>(std::unexpected(std::string("no detector")));
  if (!detector) {
    vlog::error(kMeetingTarget, "the boundary watch has no detector; a substitute is never created", {{"track", label}, {"detail", detector.error()}});
    return;
  }
  std::optional<std::uint64_t> origin;
  std::uint64_t received = 0;
  while (auto block = start.blocks.recv()) {
    // Cut times count from the first block, so its start is the base of every mark.
    if (!origin) origin = block->start;
    auto cut = (*detector)(block->samples);
    received += block->samples.size();
    if (!cut) {
      vlog::error(kMeetingTarget, "the boundary watch's detector failed; this track has no pause marks", {{"track", label}, {"detail", cut.error()}});
      return;
    }
    if (!*cut) continue;
    // At 16 samples per millisecond, a cut at 1200 ms with origin 160000 marks sample 179200.
    const std::uint64_t at = static_cast<std::uint64_t>((*cut)->end_ms) * 16;
    auto sent = start.marks.try_send(tracks::PauseMark{*origin + at});
    if (sent == vthread::TrySend::Closed) return;
    if (sent == vthread::TrySend::Full) {
      // The precise mark is lost; a forced one at the end of the audio so far stands in.
      if (start.marks.try_send(tracks::PauseMark{*origin + received}) == vthread::TrySend::Closed) return;
    }
  }
}

std::expected<vthread::Thread, std::string> spawn_boundary_watch_thread(BoundaryWatchStart start) {
  auto shared = std::make_shared<BoundaryWatchStart>(std::move(start));
  // The body moves the shared start out, so it can run only once.
  return vthread::spawn(fmt::format("velto-meeting-boundary-{}", track_label(shared->track)), [shared] { run_boundary_watch(std::move(*shared)); });
}

}  // namespace velto_core::meeting::session
