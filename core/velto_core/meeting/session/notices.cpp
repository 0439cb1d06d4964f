/*
 * Turns reports from worker threads into changes on the MeetingSession. Senders queue notices
 * through offer_notice, and write_gap_rows later empties the session's two queues on its caller's
 * thread, passing each notice to a helper that updates the report, writes to the store or
 * publishes an event. Spool failures and gaps can come through either queue and end in the same
 * helpers, so the rules for ids and duplicates hold whichever way they came.
 */
#include "velto_core/meeting/session/notices.hpp"

#include <algorithm>
#include <limits>

#include "velto_base/logging/log.hpp"
#include "velto_core/meeting/session/arith.hpp"
#include "velto_core/meeting/session/session.hpp"

namespace velto_core::meeting::session {

namespace vlog = velto_base::logging;
namespace vthread = velto_base::thread;

bool offer_notice(vthread::Sender<SessionNotice>& sender, SessionNotice notice, std::atomic<std::uint64_t>& dropped) {
  const auto sent = sender.try_send(std::move(notice));
  // A full channel is what moves the counter; another failed result also returns false but leaves
  // it alone.
  if (sent == vthread::TrySend::Full) dropped.fetch_add(1);
  return sent == vthread::TrySend::Sent;
}

namespace {

void apply_gaps(MeetingSession& s, const std::vector<GapEvent>& gaps, MeetingTrack track) {
  if (gaps.empty()) return;
  std::vector<std::pair<std::uint64_t, GapEvent>> rows;
  rows.reserve(gaps.size());
  for (const auto& gap : gaps) {
    // Raised before use, so from 0 the first gap gets id 1 and the ids run on across tracks and
    // batches.
    ++s.gap_local_id;
    ++s.report.gap_count;
    rows.emplace_back(s.gap_local_id, gap);
    // Published before the store write, so subscribers hear of a gap even when its row fails to be
    // written.
    s.hub->publish(MeetingEvent{gap});
  }
  // The retry sends the same rows with the ids they already hold, so a failed first write neither
  // skips nor repeats an id.
  if (auto put = s.config.store->put_gap_rows(s.config.meeting_id, rows); !put) {
    vlog::error(kMeetingTarget, "the gap rows could not be written",
                {{"track", track_label(track)}, {"error", put.error().text()}});
    (void)s.config.store->put_gap_rows(s.config.meeting_id, rows);
  }
}

void apply_consumer_loss(MeetingSession& s, std::uint64_t samples, MeetingTrack track) {
  auto& slot = s.slots[track_index(track)];
  // Stops at the largest 32-bit value, because wrapping would make a long run of losses read as
  // none.
  if (slot.consumer_losses != std::numeric_limits<std::uint32_t>::max()) ++slot.consumer_losses;
  slot.lost_samples = saturating_add(slot.lost_samples, samples);
  // The track's earlier entry is replaced, not added to: losses of 100 and then 200 samples leave
  // one entry with count 2 and 300 samples, now last in the list.
  std::erase_if(s.report.outcomes, [&](const MeetingOutcome& o) {
    const auto* b = std::get_if<MeetingOutcome::AsrBehind>(&o.value);
    return b != nullptr && b->track == track;
  });
  add_meeting_outcome(s, MeetingOutcome{MeetingOutcome::AsrBehind{track, slot.consumer_losses, slot.lost_samples}});
}

void apply_spool_failed(MeetingSession& s, std::uint64_t at_ms) {
  // The first failure keeps its time; a later one neither changes the entry nor publishes again.
  const bool listed = std::ranges::any_of(
      s.report.outcomes, [](const MeetingOutcome& o) { return std::holds_alternative<MeetingOutcome::SpoolFailed>(o.value); });
  if (!listed) add_meeting_outcome(s, MeetingOutcome{MeetingOutcome::SpoolFailed{at_ms}});
}

void record_startup_mark(MeetingSession& s, std::string name) {
  if (!s.config.phase_meter) return;
  const auto rss = s.config.phase_meter->resident_mb();
  if (!rss) return;
  s.report.resource_marks.push_back(trace::ResourceMark{std::move(name), session_active_ms(s, s.now_ms()), *rss});
}

void apply(MeetingSession& s, SessionNotice notice) {
  std::visit(
      [&](auto& n) {
        using T = std::decay_t<decltype(n)>;
        if constexpr (std::is_same_v<T, GapsNotice>) {
          apply_gaps(s, n.gaps, n.track);
        } else if constexpr (std::is_same_v<T, SpoolFailedNotice>) {
          apply_spool_failed(s, n.at_ms);
        } else if constexpr (std::is_same_v<T, ConsumerLossNotice>) {
          apply_consumer_loss(s, n.samples, n.track);
        } else if constexpr (std::is_same_v<T, RepairNotice>) {
          s.repairs.push_back(n.span);
        } else if constexpr (std::is_same_v<T, SpeakerReadyNotice>) {
          record_startup_mark(s, "speaker_ready");
        } else {
          // The first text is kept, while the preset below is set again by each salvage notice and
          // replaces an ending chosen earlier.
          if (!s.report.salvage_transcript) s.report.salvage_transcript = std::move(n.text);
          s.end_preset = MeetingOutcome{MeetingOutcome::Interrupted{InterruptReason::of(InterruptReason::Kind::StorageFailed)}};
        }
      },
      notice.value);
}

void apply_fan_notice(MeetingSession& s, tracks::FanNotice notice) {
  if (notice.kind == tracks::FanNotice::Kind::Gaps) {
    apply_gaps(s, notice.gaps, notice.track);
    return;
  }
  // A consumer found gone: only the spool's loss is the meeting's business.
  if (notice.consumer == "spool") apply_spool_failed(s, notice.loss_ms);
}

}  // namespace

void write_gap_rows(MeetingSession& s) {
  while (auto n = s.notices.try_recv()) apply(s, std::move(*n));
  while (auto n = s.fan_notices.try_recv()) apply_fan_notice(s, std::move(*n));
}

}  // namespace velto_core::meeting::session
