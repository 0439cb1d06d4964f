/*
 * Drains feed messages on one thread and turns them into store rows, live events and session
 * notices. A final utterance is published at once, waits in `pending`, and passes to `handed` when
 * its batch is tried; the closing transcript is built from `handed`. Speaker spans are applied at
 * the flush interval and at the end, after the pending rows, because they attribute rows already
 * stored. The first refused batch prepares a salvage notice, which the loop offers until it is
 * taken or the channel is closed. The running state belongs to the loop's thread, so it needs no
 * lock.
 */
#include "velto_core/meeting/session/store_writer.hpp"
#include "velto_core/meeting/session/feed_view.hpp"

#include <algorithm>
#include <array>

#include "velto_base/logging/log.hpp"
#include "velto_core/meeting/session/deadline.hpp"

namespace velto_core::meeting::session {

namespace vlog = velto_base::logging;
namespace vthread = velto_base::thread;
using velto_base::clock::MonoTime;

// Lines follow the vector's order, which for the writer is order of arrival across both tracks,
// not order of speech.
std::string transcript_plain_text(const std::vector<Utterance>& utterances, std::string_view user_display_name) {
  std::string out;
  for (const auto& u : utterances) {
    out += u.track == MeetingTrack::Microphone ? user_display_name : std::string_view("Them");
    out += ": ";
    out += u.text;
    out += '\n';
  }
  return out;
}

passes::SpeakerSpanInput speaker_span_input(const LaneSpan& span) {
  using speaker::runs::Decision;
  passes::SpeakerSpanInput in;
  in.voiceprint = span.embedding;
  // There is no default branch: a decision outside these three would leave the initial value in
  // `in`.
  switch (span.resolution.decision) {
    case SpanResolution::Decision::Identified: in.decision.decision = Decision::Accept; break;
    case SpanResolution::Decision::Suggested: in.decision.decision = Decision::Suggest; break;
    case SpanResolution::Decision::Unknown: in.decision.decision = Decision::None; break;
  }
  in.decision.person = span.resolution.person;
  in.samples = span.samples;
  in.clean_ms = span.clean_ms;
  in.speaker = span.speaker;
  in.system = span.track == MeetingTrack::System;
  return in;
}

// Both callbacks hold the hub by reference, so it must outlive the returned object.
passes::MeetingEvents hub_events(MeetingEventHub& hub) {
  return passes::MeetingEvents{
      .utterance_changed = [&hub](const Utterance& u) { hub.publish(MeetingEvent{UtteranceEvent{u}}); },
      .speaker_row_changed = [&hub](const SpeakerAssignment& row) { hub.publish(MeetingEvent{row}); },
  };
}

namespace {

// Offers the salvage text until the session has taken it; the report carries it as well.
void offer_salvage(StoreWriterState& state, StoreWriterStart& start) {
  if (!state.salvage_unsent) return;
  // A copy is sent, so the original is still there to offer again if the channel is full.
  SessionNotice copy = *state.salvage_unsent;
  const auto sent = start.notices.try_send(std::move(copy));
  // Only a full channel is worth another try. A closed one has nobody left to take the text, so
  // the notice is dropped.
  if (sent != vthread::TrySend::Full) state.salvage_unsent.reset();
}

}  // namespace

void write_utterance_batch(StoreWriterState& state, const StoreWriterStart& start) {
  if (state.pending.empty()) return;
  auto rows = std::move(state.pending);
  // A moved-from vector has no promised content, so it is emptied explicitly before reuse.
  state.pending.clear();
  auto put = start.context.store->put_utterances(rows);
  // Done whether or not the store took the rows: the transcript and the count cover everything
  // received, and a refused batch is not tried again.
  for (auto& r : rows) state.handed.push_back(std::move(r));
  if (put) return;
  vlog::error(kMeetingTarget, "the utterance batch could not be written",
              {{"meeting_id", start.context.meeting_id}, {"error", put.error().text()}});
  // Later failures are logged but make no second notice.
  if (state.store_failed) return;
  state.store_failed = true;
  // Holds the text up to and including the refused batch. If "one" fails and "two" comes later,
  // the notice has only "one" and the final report has both.
  state.salvage_unsent = SessionNotice{SalvageNotice{transcript_plain_text(state.handed, start.user_display_name)}};
}

void store_writer_step(StoreWriterState& state, StoreWriterStart& start) {
  if (!start.spans) return;
  std::vector<passes::SpeakerSpanInput> batch;
  while (auto span = start.spans->try_recv()) batch.push_back(speaker_span_input(*span));
  if (batch.empty()) return;
  // Set only when the notice was really sent, so a full channel means another try with the next
  // spans.
  if (!state.first_spans_delivered) {
    state.first_spans_delivered = start.notices.try_send(SessionNotice{SpeakerReadyNotice{}}) == vthread::TrySend::Sent;
  }
  write_utterance_batch(state, start);
  // The first `false` is the settle flag: a live batch leaves a row provisional at a cover of 45%,
  // which a settling pass would attribute.
  passes::write_speaker_span_batch(start.context, hub_events(*start.hub), batch, false, false, {});
}

namespace {

void write_own_row(StoreWriterStart& start, MeetingTrack track) {
  auto row = passes::text_row_new(start.context.meeting_id, track);
  // If the rows cannot be listed, the write is tried anyway. A row already present is neither
  // replaced nor announced.
  if (auto rows = start.context.store->list_speaker_rows(start.context.meeting_id); rows) {
    if (std::ranges::any_of(*rows, [&](const SpeakerAssignment& r) { return r.local_id == row.local_id; })) return;
  }
  if (auto put = start.context.store->put_speaker_row({row}); !put) {
    vlog::error(kMeetingTarget, "a track's own speaker row could not be written", {{"track", track_label(track)}, {"error", put.error().text()}});
    // The interface only hears of rows the store holds.
    return;
  }
  start.hub->publish(MeetingEvent{std::move(row)});
}

void forward_gap(StoreWriterStart& start, const GapEvent& gap) {
  (void)offer_notice(start.notices, SessionNotice{GapsNotice{{gap}, gap.track}}, *start.notices_dropped);
  if (gap.kind == store::GapKind::ConsumerLoss) {
    // A reversed range counts as zero; unsigned subtraction would wrap to a huge number. 100 to
    // 500 gives 400, 500 to 100 gives 0.
    const std::uint64_t lost = gap.range.end > gap.range.start ? gap.range.end - gap.range.start : 0;
    (void)offer_notice(start.notices, SessionNotice{ConsumerLossNotice{lost, gap.track}}, *start.notices_dropped);
  }
}

}  // namespace

StoreWriterReport run_meeting_store_writer(StoreWriterStart start, std::stop_token stop) {
  StoreWriterState state;
  std::array<bool, 2> own_row_tried{false, false};
  const auto& clock = *start.clock;
  MonoTime last_flush = clock.monotonic();
  const auto since_flush = [&] {
    const auto now = clock.monotonic();
    // Never negative, even if the clock has not moved past the last flush.
    return now > last_flush ? now - last_flush : MonoTime::duration::zero();
  };
  for (;;) {
    offer_salvage(state, start);
    if (auto flush = start.flushes.try_recv()) {
      // Covers the rows already taken from the input, not messages still queued there. The reply
      // follows even if the store refused the batch.
      write_utterance_batch(state, start);
      last_flush = clock.monotonic();
      (void)flush->reply.try_send(std::monostate{});
      continue;
    }
    if (since_flush() >= start.flush_interval) {
      // Needed besides the step below, which returns before writing rows when there are no spans.
      write_utterance_batch(state, start);
      store_writer_step(state, start);
      last_flush = clock.monotonic();
    }
    const auto left = since_flush() >= start.flush_interval ? MonoTime::duration::zero() : start.flush_interval - since_flush();
    // Asked to stop, it takes what is queued and ends: a producer given up on (a feed stuck in
    // the recogniser) may never let go of its sender.
    const bool stopping = stop.stop_requested();
    // The wait wakes only for input, so the cap bounds how late a flush request, a stop or an
    // unsent salvage is noticed. With a 1000 ms interval, 200 ms after a flush leaves 800 and
    // waits 50; at 980 ms it waits 20.
    const auto wait = stopping ? std::chrono::nanoseconds::zero() : std::min<std::chrono::nanoseconds>(left, kStoreWaitCap);
    FeedMessage msg;
    const auto got = start.input.recv_until(std::chrono::steady_clock::now() + wait, msg);
    // While stopping, a timeout means the queue was found empty, so this is the way out when a
    // sender stays open.
    if (got == vthread::RecvStatus::Timeout && stopping) break;
    if (got == vthread::RecvStatus::Timeout) continue;
    if (got == vthread::RecvStatus::Closed) break;
    switch (msg.kind) {
      case FeedMessageKind::PartialUtterance:
        if (auto* u = std::get_if<Utterance>(&msg.payload)) start.hub->publish(MeetingEvent{PartialEvent{std::move(*u)}});
        break;
      case FeedMessageKind::Gap:
        if (const auto* gap = std::get_if<GapEvent>(&msg.payload)) forward_gap(start, *gap);
        break;
      case FeedMessageKind::Seam:
        if (const auto* seam = std::get_if<asr_feed::SeamRecord>(&msg.payload)) {
          (void)offer_notice(start.notices, SessionNotice{RepairNotice{seam_repair_span(*seam)}}, *start.notices_dropped);
        }
        break;
      case FeedMessageKind::FinalUtterance: {
        auto* u = std::get_if<Utterance>(&msg.payload);
        if (!u) break;
        auto& tried = own_row_tried[track_index(u->track)];
        if (!tried) {
          // Set before the attempt, so a refused row is not tried again with each utterance.
          tried = true;
          write_own_row(start, u->track);
        }
        // Publishes a copy first, since the next line moves the utterance away.
        start.hub->publish(MeetingEvent{UtteranceEvent{*u}});
        state.pending.push_back(std::move(*u));
        if (state.pending.size() >= kStoreBatchRows) {
          write_utterance_batch(state, start);
          last_flush = clock.monotonic();
        }
        break;
      }
    }
  }
  // Everything still pending is written before the last spans, and before `handed` is read for the
  // report.
  write_utterance_batch(state, start);
  store_writer_step(state, start);
  offer_salvage(state, start);
  StoreWriterReport report{transcript_plain_text(state.handed, start.user_display_name), state.handed.size(), state.store_failed};
  (void)start.report.try_send(report);
  return report;
}

std::expected<StoreWriterWorker, std::string> spawn_store_writer(StoreWriterStart start) {
  // Shared ownership keeps the lambda copyable though the start is handed over by move. The body
  // moves the contents out, so it can run only once.
  auto shared = std::make_shared<StoreWriterStart>(std::move(start));
  return StoreWriterWorker::spawn("velto-meeting-store",
                                  [shared](vthread::WorkerControl& control) { (void)run_meeting_store_writer(std::move(*shared), control.stop_token()); });
}

}  // namespace velto_core::meeting::session
