/*
 * Builds the outcome side of the meeting report: it works out active time, picks the sentence
 * shown for an outcome, and folds a track's fan-out report into the session. New outcomes go
 * through add_meeting_outcome, which keeps the event stream and the report's list in step.
 * record_track_outcomes can run again for the same track: its totals and capture costs are
 * replaced, and an identical loss is not listed twice.
 */
#include <algorithm>
#include <limits>

#include <fmt/format.h>

#include "velto_base/logging/log.hpp"
#include "velto_core/meeting/session/arith.hpp"
#include "velto_core/meeting/session/session.hpp"

namespace velto_core::meeting::session {

namespace vlog = velto_base::logging;

// Time since recording began, less pauses. With a start at 1000, now at 10000, 2000 ms of stored
// pauses and a pause open since 9000, that is 9000 - (2000 + 1000) = 6000.
std::uint64_t session_active_ms(const MeetingSession& s, std::uint64_t now) {
  const std::uint64_t since = now > s.recording_start_ms ? now - s.recording_start_ms : 0;
  std::uint64_t paused = s.flags->paused_total_ms.load();
  // A pause still running is added on top of the stored total, so active time stands still while
  // the meeting is paused.
  if (s.pause_start && now > *s.pause_start) paused += now - *s.pause_start;
  // Clamped at zero, because the unsigned subtraction would otherwise wrap to a huge time.
  return since > paused ? since - paused : 0;
}

std::string_view meeting_outcome_message(const MeetingOutcome& outcome) {
  using O = MeetingOutcome;
  using K = InterruptReason::Kind;
  // The branches return views of string literals, so the result stays valid after the outcome is
  // gone.
  return std::visit(
      [](const auto& o) -> std::string_view {
        using T = std::decay_t<decltype(o)>;
        if constexpr (std::is_same_v<T, O::Completed>) {
          switch (o.reason) {
            case CompletionReason::Stopped: return "Meeting saved.";
            case CompletionReason::DurationCap: return "The four-hour limit ended this meeting. It was saved.";
            case CompletionReason::SystemSleep: return "Your meeting stopped and was saved when your computer went to sleep.";
          }
          // Reached when the reason matches no case above; without it the lambda could end without
          // returning a value.
          return "Meeting saved.";
        } else if constexpr (std::is_same_v<T, O::Interrupted>) {
          switch (o.reason.kind) {
            case K::PermissionRevoked:
              return "Screen recording permission was turned off, so the other side of the meeting stopped. The transcript so far was saved.";
            case K::AsrStalled: return "Transcription stopped responding. Recording continues; the audio is safe.";
            case K::StorageFailed: return "This meeting could not be saved. Copy the transcript before closing.";
            case K::AppCrash:
            case K::AsrUnavailable:
            case K::SystemSleep: return "This meeting was interrupted. What was captured is saved.";
          }
          return "This meeting was interrupted. What was captured is saved.";
        } else if constexpr (std::is_same_v<T, O::TrackLost>) {
          return "One side of the meeting could not be recorded. The rest is saved.";
        } else if constexpr (std::is_same_v<T, O::SystemAudioSilent>) {
          return "No sound is coming from this computer's output. Check the output device.";
        } else if constexpr (std::is_same_v<T, O::AsrBehind>) {
          return "Transcription is behind. It will catch up.";
        } else if constexpr (std::is_same_v<T, O::SpoolFailed>) {
          return "This meeting's audio could not be recorded, but the transcript is.";
        } else {
          // Takes whatever alternative is not named above, SpeakerUnavailable among them, so a
          // newly added outcome type would get this sentence unless it has its own branch.
          return "Voices could not be told apart in this meeting. The transcript is saved.";
        }
      },
      outcome.value);
}

// Differs from the one-argument form in a single case, a storage failure with no transcript kept;
// otherwise it passes the outcome on.
std::string_view meeting_outcome_message(const MeetingOutcome& outcome, bool transcript_kept) {
  // A meeting that could not write its row or its folder recorded nothing: there is no
  // transcript to copy.
  if (const auto* i = std::get_if<MeetingOutcome::Interrupted>(&outcome.value);
      i && i->reason.kind == InterruptReason::Kind::StorageFailed && !transcript_kept) {
    return "This meeting could not be recorded because its files could not be written. Check the disk and try again.";
  }
  return meeting_outcome_message(outcome);
}

void add_meeting_outcome(MeetingSession& s, MeetingOutcome outcome) {
  // Publishes a copy before the move below; the other order would send out a moved-from outcome.
  s.hub->publish(MeetingEvent{outcome});
  s.report.outcomes.push_back(std::move(outcome));
}

void record_track_outcomes(MeetingSession& s, std::size_t track, tracks::FanOutReport report) {
  // The index is used on several per-track arrays below, so a bad one ends the process before
  // anything is written.
  if (track >= s.slots.size()) std::abort();
  auto& slot = s.slots[track];
  slot.report_recorded = true;
  // The total starts from the transcription drops, which are not part of the listed text: 2 here
  // with taps spool=3 and speaker=1 gives 6.
  std::uint64_t drops = report.asr_dropped;
  std::string listed;
  for (const auto& d : report.tap_drops) {
    drops = saturating_add(drops, d.dropped);
    if (!listed.empty()) listed += ' ';
    listed += fmt::format("{}={}", d.name, d.dropped);
  }
  s.report.tap_drops[track] = drops;
  s.report.asr_tap_drops[track] = report.asr_dropped;
  vlog::info(kMeetingTarget, "a track's fan-out ended",
             {{"track", track_label(slot.track)},
              {"tap_drops", listed},
              {"asr_dropped", report.asr_dropped},
              {"asr_marks_dropped", report.asr_marks_dropped}});
  if (report.track_lost) {
    slot.lost = true;
    MeetingOutcome lost{MeetingOutcome::TrackLost{slot.track, session_active_ms(s, s.now_ms())}};
    // Equality covers the time as well as the track, so the same loss reported at a later active
    // time becomes a second outcome.
    if (std::ranges::find(s.report.outcomes, lost) == s.report.outcomes.end()) add_meeting_outcome(s, std::move(lost));
  }
  if (report.capture) {
    const auto& c = *report.capture;
    vlog::info(kMeetingTarget, "a track's capture chain cost",
               {{"track", track_label(slot.track)},
                {"audio_ms", c.audio_ms},
                {"high_pass_us", c.high_pass_us},
                {"resample_us", c.resample_us},
                {"gtcrn_us", c.gtcrn_us},
                {"thread_cpu_ms", c.thread_cpu_ms ? fmt::to_string(*c.thread_cpu_ms) : std::string("none")}});
    auto& stages = s.report.capture_stages;
    // Drops the track's earlier entry so that there is at most one per track, then sorts by track
    // index, because tracks may finish in either order.
    std::erase_if(stages, [&](const trace::CaptureStageCost& e) { return e.track == slot.track; });
    stages.push_back(trace::CaptureStageCost{slot.track, c.audio_ms, c.high_pass_us, c.resample_us, c.gtcrn_us, c.thread_cpu_ms});
    std::ranges::stable_sort(stages, {}, [](const trace::CaptureStageCost& e) { return track_index(e.track); });
  }
  if (report.echo) {
    const auto& e = *report.echo;
    // Writes "none" for a missing value, so the log keeps "not measured" apart from a measured
    // zero.
    const auto optional_text = [](const auto& v) { return v ? fmt::to_string(*v) : std::string("none"); };
    vlog::info(kMeetingTarget, "the microphone's echo stage ended",
               {{"bypass", e.bypass ? std::string(trace::ValueSet<trace::EchoBypass>::names[static_cast<std::size_t>(*e.bypass)]) : std::string("none")},
                {"processed_ms", e.processed_ms},
                {"wall_ms", e.compute_ms},
                {"thread_cpu_ms", optional_text(e.thread_cpu_ms)},
                {"block_p95_us", optional_text(e.block_p95_us)},
                {"lag_p50_ms", e.lag ? fmt::to_string(e.lag->p50_ms) : std::string("none")},
                {"index_jumps", e.index_jumps},
                {"removed_db", optional_text(e.echo_removed_db)},
                {"resets", e.resets},
                {"underruns", e.reference_underruns},
                {"dry_ms", e.dry_ms},
                {"stale_ms", e.reference_stale_ms},
                {"max_skew_ms", e.max_skew_ms}});
    // Moved out last, since e refers to the value inside report.echo. A report without an echo
    // part leaves the stored one as it was.
    s.report.echo = std::move(report.echo);
  }
}

}  // namespace velto_core::meeting::session
