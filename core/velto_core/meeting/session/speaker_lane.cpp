/*
 * Runs the live side of speaker labelling for one track. Audio blocks collect in a buffer that is
 * cut into windows; each window's segments are assigned to runs, and each embedded one becomes a
 * span that is traced, offered to the channel and then held under its run so that it can be sent
 * again with a better label. The consumed sample count, the buffer, the tracker and the held spans
 * are plain members without locking, so one thread drives the lane: pushes in order, then finish,
 * then the report. A closed channel or a failed segment step sets the ended flag, after which
 * pushes are refused.
 */
#include "velto_core/meeting/session/speaker_lane.hpp"

#include <algorithm>

#include "velto_base/json/writer.hpp"
#include "velto_core/meeting/session/arith.hpp"
#include "velto_core/speaker/trace_records.hpp"

namespace velto_core::meeting::session {

namespace vthread = velto_base::thread;
namespace runs = speaker::runs;

SpanResolution resolution_of(const runs::VoiceMatch& m) {
  switch (m.decision) {
    case runs::Decision::Accept: return {SpanResolution::Decision::Identified, m.person};
    case runs::Decision::Suggest: return {SpanResolution::Decision::Suggested, m.person};
    case runs::Decision::None: break;
  }
  return {};
}

namespace {

// The pointer looks into the tracker's own list, so fetch it after a segment is assigned and do
// not keep it across the next assignment. Null means no run has that id.
const runs::SpeakerRun* run_by_id(const runs::RunTracker& t, std::uint32_t id) {
  auto it = std::ranges::find_if(t.runs, [&](const runs::SpeakerRun& r) { return r.id == id; });
  return it == t.runs.end() ? nullptr : &*it;
}

}  // namespace

void write_speaker_trace_event(tracks::LocalTraceFile& file, const SpeakerTraceEvent& e) {
  velto_base::json::Writer w;
  w.begin_object();
  w.key("seq");
  w.unsigned_number(file.next_seq());
  w.key("track");
  w.string(e.track == MeetingTrack::Microphone ? "microphone" : "system");
  w.key("start_sample");
  w.unsigned_number(e.samples.start);
  w.key("end_sample");
  w.unsigned_number(e.samples.end);
  w.key("clean_ms");
  w.unsigned_number(e.clean_ms);
  speaker::TrackJoin join;
  join.chosen = static_cast<std::int32_t>(e.chosen);
  join.threshold = e.threshold;
  for (const auto& [run, score] : e.scores) {
    join.per_track.push_back(speaker::tracks::TrackScore{static_cast<std::int32_t>(run), score});
    // The chosen run's score is picked out of the list; if the list has no entry for it, the join
    // keeps its default score.
    if (run == e.chosen) join.score = score;
  }
  speaker::serialize_track_join(w, join);
  w.key("shown");
  if (e.shown) {
    w.unsigned_number(*e.shown);
  } else {
    w.null();
  }
  speaker::PersonResolution resolver;
  // The cast goes by number, so both decision enums must keep their values in step.
  resolver.decision = static_cast<speaker::ResolutionDecision>(e.resolution.decision);
  resolver.person = e.resolution.person;
  resolver.score = e.best;
  resolver.runner_up = e.runner_up;
  speaker::serialize_person_resolution(w, resolver);
  w.key("phase");
  w.string(e.phase);
  w.key("wall_ms");
  w.unsigned_number(file.session_clock_now());
  w.end_object();
  file.append_text(std::move(w).finish());
}

SpeakerLane::SpeakerLane(MeetingTrack track, vthread::Sender<LaneSpan> spans, LaneModels models, const speaker::SpeakerTuning& tuning,
                         runs::VoiceBank saved_voices, std::shared_ptr<tracks::LocalTraceFile> trace)
    : track_(track),
      out_(std::move(spans)),
      models_(std::move(models)),
      runs_(runs::new_tracker(tuning, std::move(saved_voices), track == MeetingTrack::System)),
      trace_(std::move(trace)) {
  // A zero length would keep the loop in push running forever, since a buffer is never shorter
  // than zero and each pass would consume nothing.
  if (models_.window_samples == 0) models_.window_samples = 1;
}

bool SpeakerLane::push(const TrackBlock& block) {
  if (ended_) return false;
  const auto window = models_.window_samples;
  // The sample that should come next: with 16000 consumed and 8000 buffered it is 24000. A block
  // starting earlier discards the buffered audio unprocessed, and one starting later leaves a
  // hole.
  const std::uint64_t expected = consumed_ + buffer_.size();
  if (block.start < expected) {
    buffer_.clear();
    consumed_ = block.start;
  } else if (block.start > expected) {
    const auto missing = block.start - expected;
    if (missing > window) {
      // A long hole: what is buffered is a window of its own, and the audio starts afresh at
      // the block rather than after a window's worth of zeros per missing window.
      if (!buffer_.empty() && !this->window(buffer_.size())) return false;
      buffer_.clear();
      consumed_ = block.start;
    } else {
      buffer_.insert(buffer_.end(), static_cast<std::size_t>(missing), 0.0F);
    }
  }
  buffer_.insert(buffer_.end(), block.samples.begin(), block.samples.end());
  while (buffer_.size() >= window) {
    if (!this->window(window)) return false;
  }
  return true;
}

void SpeakerLane::finish() {
  // The result can be ignored because the lane ends either way; a second call finds the flag set
  // and does nothing.
  if (!ended_ && !buffer_.empty()) (void)window(buffer_.size());
  ended_ = true;
}

bool SpeakerLane::offer(const LaneSpan& span) {
  // Recorded before the send, so the report has the latest label even when the queue drops the
  // span. A relabel overwrites the entry for the same start.
  shown_[span.samples.start] = span.speaker;
  const auto sent = out_.try_send(span);
  if (sent == vthread::TrySend::Sent) {
    sent_ = saturating_add(sent_, 1);
    return true;
  }
  // A full queue costs only this span and the lane goes on; a closed one ends the lane without
  // setting a failure.
  dropped_ = saturating_add(dropped_, 1);
  if (sent == vthread::TrySend::Closed) {
    ended_ = true;
    return false;
  }
  return true;
}

void SpeakerLane::remember(std::uint32_t run, LaneSpan span) {
  auto& list = pending_[run];
  list.push_back(std::move(span));
  ++pending_total_;
  if (list.size() > kPendingSpansPerRun) {
    list.erase(list.begin());
    --pending_total_;
  }
  // The longest list gives up its oldest span, so short runs keep theirs. Sixteen runs holding 128
  // each make 2048; the first span of a seventeenth evicts one from a full list.
  while (pending_total_ > kPendingSpansTotal) {
    auto largest = std::ranges::max_element(pending_, {}, [](const auto& kv) { return kv.second.size(); });
    largest->second.erase(largest->second.begin());
    --pending_total_;
  }
}

void SpeakerLane::trace_line(const LaneSpan& span, std::uint32_t chosen, const runs::RunAssignment& assigned) {
  if (!trace_) return;
  SpeakerTraceEvent e;
  e.track = track_;
  e.samples = span.samples;
  e.clean_ms = span.clean_ms;
  e.chosen = chosen;
  e.threshold = assigned.threshold;
  e.scores = assigned.scores;
  if (span.speaker != kNoSpeaker) e.shown = span.speaker;
  e.resolution = span.resolution;
  // With no saved voices and no match the best score stays absent instead of being written as a
  // number.
  if (assigned.match.decision != runs::Decision::None || !runs_.bank.empty()) e.best = assigned.match.best;
  e.runner_up = assigned.match.runner_up;
  write_speaker_trace_event(*trace_, e);
}

// Needs length to be at most the buffered size. The segment step sees the buffer in place, so the
// samples are erased, and the consumed count advanced, only after it returns.
bool SpeakerLane::window(std::size_t length) {
  const std::span<const float> x(buffer_.data(), length);
  auto segments = models_.segment(x, consumed_);
  if (!segments) {
    failure_ = segments.error();
    ended_ = true;
    return false;
  }
  consumed_ += length;
  buffer_.erase(buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(length));
  const auto& tuning = runs_.tuning;
  for (auto& seg : *segments) {
    if (seg.embedding.empty()) continue;
    const runs::Segment s{seg.start, seg.end, seg.single, seg.speaker, seg.overlap};
    auto assigned = runs::assign_segment_to_run(runs_, s, seg.embedding);
    const auto* run = run_by_id(runs_, assigned.run);
    const std::uint64_t clean = run ? run->total_ms : 0;
    std::optional<std::uint32_t> shown;
    if (track_ == MeetingTrack::Microphone || announced_.contains(assigned.run) || assigned.match.decision == runs::Decision::Accept ||
        clean >= tuning.display_floor_ms) {
      shown = assigned.run;
    } else if (last_shown_) {
      auto score = std::ranges::find_if(assigned.scores, [&](const auto& p) { return p.first == *last_shown_; });
      // A held-back voice close enough to the last shown one keeps that label. In a test a score
      // of 0.5 is too low to join the run but high enough here.
      if (score != assigned.scores.end() && score->second >= tuning.previous_threshold) {
        shown = last_shown_;
      } else {
        // Held back, but not left without a speaker: the shown voice it sounds most like, until
        // its own run is announced and the span is relabelled.
        float best = 0.0F;
        for (const auto& [id, similarity] : assigned.scores) {
          if (id != assigned.run && announced_.contains(id) && (!shown || similarity > best)) {
            shown = id;
            best = similarity;
          }
        }
        if (!shown) shown = last_shown_;
      }
    }
    // The clean time is the run's total so far, not this segment's length.
    LaneSpan span{.samples = {seg.start, seg.end}, .clean_ms = clean, .speaker = kNoSpeaker, .track = track_};
    if (shown && *shown == assigned.run) {
      // Must be read before the insert below, which makes the set non-empty.
      const bool first_shown = announced_.empty();
      announced_.insert(assigned.run);
      last_shown_ = assigned.run;
      const auto resolution = resolution_of(assigned.match);
      for (auto& [held_run, held_spans] : pending_) {
        for (auto& held : held_spans) {
          // This run's own spans follow its label; so do the spans held back before any voice
          // was shown, which had no speaker to be shown under.
          const bool own = held_run == assigned.run;
          if (!own && !(first_shown && held.speaker == kNoSpeaker)) continue;
          // Spans already sent with this label and person are skipped, so a resend happens only
          // when the label or the resolution changes.
          if (held.speaker == assigned.run && held.resolution == resolution) continue;
          held.speaker = assigned.run;
          held.resolution = resolution;
          if (run) held.embedding = run->centroid;
          trace_line(held, assigned.run, assigned);
          if (!offer(held)) return false;
        }
      }
      span.speaker = assigned.run;
      span.resolution = resolution;
      if (run) span.embedding = run->centroid;
    } else if (shown) {
      const auto* previous = run_by_id(runs_, *shown);
      span.speaker = *shown;
      if (previous) {
        span.embedding = previous->centroid;
        // The assignment's match describes the held-back run, so the person is matched afresh for
        // the run actually shown.
        span.resolution = resolution_of(runs::match_run_to_voices(tuning, runs_.bank, previous->centroid, previous->total_ms));
      }
    }
    // Spans ending at 6000 and starting at 10800 leave 4800 samples, within the 6400 allowed, so
    // the second then starts at 6000. A gap of 6500 stays open.
    if (span.speaker != kNoSpeaker && last_end_ && last_end_->second == span.speaker && span.samples.start > last_end_->first &&
        span.samples.start - last_end_->first <= kPauseWithinVoiceSamples) {
      // The pause joins the speech on both sides of it; the refine starts from the same range.
      span.samples.start = last_end_->first;
      // The last entries belong to the segment just assigned. Their start must equal the span's
      // before it is offered, because the report looks labels up by segment start.
      runs_.segments.back().start = span.samples.start;
      runs_.history.back().first.start = span.samples.start;
    }
    // A span ending earlier than the latest one does not move the mark back. An unlabelled span
    // does replace it, which stops joining across it.
    if (!last_end_ || span.samples.end >= last_end_->first) last_end_ = {span.samples.end, span.speaker};
    trace_line(span, assigned.run, assigned);
    if (!offer(span)) return false;
    // Held under its own run even when shown under another, so announcing that run later corrects
    // the label.
    remember(assigned.run, std::move(span));
  }
  return true;
}

SpeakerLaneReport SpeakerLane::report() const {
  SpeakerLaneReport r;
  r.track = track_;
  r.failure = failure_;
  // Relabelled spans count again here, so this can exceed the number of segments.
  r.spans = sent_;
  r.tracks = runs_.runs.size();
  r.announced = announced_.size();
  r.dropped_spans = dropped_;
  return r;
}

SpeakerLaneReport SpeakerLane::take_report() {
  auto r = report();
  r.segments.reserve(runs_.segments.size());
  for (std::size_t i = 0; i < runs_.segments.size() && i < runs_.embeddings.size(); ++i) {
    const auto& seg = runs_.segments[i];
    r.segments.push_back({seg.start, seg.end, seg.single, seg.speaker, seg.overlap, std::move(runs_.embeddings[i])});
    // Keeps the labels parallel to the segments; one that was never offered gets no speaker.
    const auto shown = shown_.find(seg.start);
    r.shown.push_back(shown == shown_.end() ? kNoSpeaker : shown->second);
  }
  // The embeddings have been moved out, so both lists are emptied together.
  runs_.segments.clear();
  runs_.embeddings.clear();
  ended_ = true;
  return r;
}

SpeakerLaneReport run_speaker_lane(LaneStart start) {
  auto models = start.models ? start.models() : std::expected<LaneModels, std::string>(std::unexpected(std::string("no speaker models")));
  if (!models) {
    SpeakerLaneReport r;
    r.track = start.track;
    r.failure = "the speaker lane is unavailable: " + models.error();
    return r;
  }
  SpeakerLane lane(start.track, std::move(start.spans), std::move(*models), start.tuning, std::move(start.saved_voices), std::move(start.trace));
  while (auto block = start.blocks.recv()) {
    if (!lane.push(*block)) break;
  }
  // After a refused push the lane has already ended and this does nothing; the segments gathered
  // until then are still reported.
  lane.finish();
  return lane.take_report();
}

}  // namespace velto_core::meeting::session
