/*
 * Decodes stretches of a meeting again from the audio at rest and stores their text as repair
 * revisions. run_repair_pass drops the spans it must leave alone and hands the rest, one at a
 * time, to store_repair_span. That function cuts a span into pieces against a fresh batch of rows,
 * gets each piece's text through redecode_span and writes the batch, starting over when another
 * writer moved a row. Decoded pieces outlive a refused try, so a retry redoes the row work but not
 * the decoding of an unchanged range.
 */
#include "velto_core/meeting/passes/repair.hpp"

#include <algorithm>
#include <map>
#include <utility>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "velto_base/logging/log.hpp"
#include "velto_core/meeting/passes/pass_log.hpp"
#include "velto_base/text/utf8.hpp"
#include "velto_core/meeting/tracks/at_rest.hpp"
#include "velto_core/normalize/stage.hpp"

namespace velto_core::meeting::passes {

namespace {

// Counts the first try too: three refusals for moved rows give the span up.
constexpr int kRepairAttempts = 3;
namespace text = velto_base::text;
namespace log = velto_base::logging;

std::string rows_text(const std::vector<std::uint64_t>& rows) { return fmt::format("[{}]", fmt::join(rows, ", ")); }

// Keeps the order of first appearance. Duplicates within `refs` are caught as well, because each
// search sees what the earlier rounds appended.
void add_once(std::vector<UtteranceId>& into, const std::vector<UtteranceId>& refs) {
  for (const auto& r : refs) {
    if (std::find(into.begin(), into.end(), r) == into.end()) into.push_back(r);
  }
}

}  // namespace

std::string fold_for_compare(std::string_view t) { return text::lower(text::join(text::split_words(t))); }

// Tries the strictest match first: an exact prefix, then the same without the leading white space
// of `fed`, and last a byte-by-byte common prefix. The first two answer without a note; a note
// therefore marks a real disagreement between the partial texts and the final one.
FinalizeCheck check_finalize_stream(std::string_view fed, std::string_view final_text) {
  if (final_text.starts_with(fed)) return {std::string(final_text.substr(fed.size())), std::nullopt};
  const std::string_view fed_trimmed = text::trim_start(fed);
  if (final_text.starts_with(fed_trimmed)) return {std::string(final_text.substr(fed_trimmed.size())), std::nullopt};
  // The comparison runs on bytes and can stop inside a multi-byte character whose first bytes
  // agree. Stepping back to a boundary of `final_text` keeps the remainder valid UTF-8.
  std::size_t common = 0;
  while (common < fed.size() && common < final_text.size() && fed[common] == final_text[common]) ++common;
  while (common > 0 && !text::is_char_boundary(final_text, common)) --common;
  const std::string_view rest = final_text.substr(common);
  const std::size_t held = text::char_count(fed);
  const std::string folded_rest = fold_for_compare(rest);
  // An empty remainder would be found in any string and be reported as a repeat, hence the first
  // test. Folding lets a remainder that differs in case or spacing alone still count as one.
  if (!folded_rest.empty() && fold_for_compare(fed).find(folded_rest) != std::string::npos) {
    return {std::string(),
            fmt::format("finalize_stream disagreed with the {} characters this feed already held and its remainder repeats the "
                        "transcript; the tail was dropped rather than duplicated",
                        held)};
  }
  return {std::string(rest),
          fmt::format("finalize_stream did not begin with the {} characters this feed already held; kept the longest common prefix", held)};
}

std::expected<DecodedStretch, std::string> redecode_span(const DecodeRequest& request, const tracks::SpoolAtRest& spool,
                                                         const StreamOpener& open_stream, const normalize::NormalizeOptions& options) {
  const Range r = request.range;
  // The max turns a reversed range into an empty read. Fewer samples than asked for are no failure
  // here: read_end records how far the audio really reached.
  auto samples = tracks::read_spool_pcm_range(spool.folder, request.track, r.start, std::max(r.start, r.end));
  if (!samples) return std::unexpected(tracks::spool_error_fmt(samples.error()));
  DecodedStretch out;
  out.start = r.start;
  out.samples_read = samples->size();
  out.read_end = r.start + out.samples_read;
  if (spool.manifest) {
    for (const auto& entry : spool.manifest->tracks) {
      if (entry.track != request.track) continue;
      for (const auto& gap : entry.gaps) {
        // Gaps are clipped to the part that was read. For a range 1000 to 5000 read up to 4500, a
        // gap 4000 to 9000 gives 4000 to 4500, and the missing tail 4500 to 5000 is added
        // separately below, so the two do not overlap.
        const std::uint64_t a = std::max(gap.range.start, r.start);
        const std::uint64_t b = std::min(gap.range.end, out.read_end);
        if (a < b) out.unrecoverable.push_back({a, b});
      }
    }
  }
  if (out.read_end < r.end) out.unrecoverable.push_back({out.read_end, r.end});

  // Opened after the audio was read, so an unreadable spool costs no stream.
  auto stream = open_stream();
  if (!stream) return std::unexpected(velto_asr::asr_engine_error_fmt(stream.error()));
  velto_asr::StreamingAsrEngine& engine = **stream;
  engine.reset();
  std::string fed;
  const std::span<const float> all(*samples);
  // One grain a feed, as the live feed gave them.
  for (std::size_t at = 0; at < all.size(); at += store::kGrainSamples) {
    // The last feed may be shorter than a grain. Partial texts are appended as they come, so each
    // is taken as an addition to the ones before it.
    auto partial = engine.feed(all.subspan(at, std::min<std::size_t>(store::kGrainSamples, all.size() - at)));
    if (!partial) return std::unexpected(velto_asr::asr_engine_error_fmt(partial.error()));
    fed += partial->text;
  }
  auto final_result = engine.finalize_stream();
  if (!final_result) return std::unexpected(velto_asr::asr_engine_error_fmt(final_result.error()));
  // The final text covers the whole stream, not just its end; appending it unchecked would double
  // what `fed` already holds.
  FinalizeCheck check = check_finalize_stream(fed, final_result->text);
  out.raw_text = fed + check.tail;
  out.note = std::move(check.note);
  const auto normalized = normalize::stage::run_normalize_stage(out.raw_text, options);
  out.text = normalized.text;
  out.normalize = {normalized.edit_count, normalized.skipped, normalized.degraded};
  return out;
}

bool store_repair_span(store::MeetingStore& meetings, std::string_view meeting_id, const RepairSpan& span, const Redecode& redecode,
                       const AnchorTables& anchors, std::string_view decode_failure_message, std::vector<UtteranceId>& settle) {
  // Pieces decoded (or failed) once, by their exact range, for every attempt of this span.
  std::map<std::pair<std::uint64_t, std::uint64_t>, std::optional<DecodedStretch>> cache;
  const std::string first_seq = span.utterances.empty() ? std::string() : std::to_string(span.utterances.front().seq);
  auto seq_field = [&] { return first_seq; };
  std::vector<std::uint64_t> last_rows;
  for (int attempt = 0; attempt < kRepairAttempts; ++attempt) {
    // Each try begins a new batch, since the refused one was built on rows that have moved since.
    // The pieces are worked out again from it and may differ from the last try's.
    auto begun = meetings.begin_utterance_batch(meeting_id);
    if (!begun) {
      log::warn(kMeetingTarget, "a repair span could not be stored", {{"meeting_id", meeting_id}, {"seq", seq_field()}, {"error", begun.error().text()}});
      return false;
    }
    UtteranceBatch batch = std::move(*begun);
    revision::AppliedRevisions pending;
    for (const Range piece : repair_span_pieces(span, batch)) {
      const auto key = std::pair(piece.start, piece.end);
      auto cached = cache.find(key);
      if (cached == cache.end()) {
        auto decoded = redecode({span.track, piece});
        if (!decoded) {
          log::warn(kMeetingTarget, decode_failure_message, {{"track", tracks::track_file_stem(span.track)}, {"error", decoded.error()}});
          // A failure is remembered as an empty entry, so a later try neither decodes this range
          // again nor repeats the warning.
          cached = cache.emplace(key, std::nullopt).first;
        } else {
          cached = cache.emplace(key, std::move(*decoded)).first;
        }
      }
      // A failed piece is passed over by itself; the span's other pieces can still be stored.
      if (!cached->second || span.utterances.empty()) continue;
      const auto overlapping = timeline::timeline_track_slice(batch, span.track, piece.start, piece.end);
      if (overlapping.empty()) continue;
      const DecodedStretch& d = *cached->second;
      Revision r;
      r.meeting_id = batch.meeting_id;
      r.track = span.track;
      // The revision hangs on the first row the piece overlaps, while the piece's own range
      // travels in the kind. A piece that overlaps no row has nothing to hang on and was skipped
      // above.
      r.seq = batch.utterances[overlapping.front()].id.seq;
      r.kind = store::RevisionKind::repair(piece, d.text, d.raw_text, d.normalize, d.unrecoverable);
      apply(pending, batch, std::move(r), anchors);
    }
    // Nothing to write means no retry either: the span counts as not stored.
    if (pending.revisions.empty()) return false;
    auto put = meetings.put_utterance_batch(batch, pending.revisions);
    if (put) {
      // Added after the write succeeded, so moves from a refused try do not reach the caller.
      add_once(settle, pending.moved_attributed);
      return true;
    }
    // Moved rows are the one error worth another try; other errors end the span at once.
    if (put.error().kind != store::MeetingStoreError::Kind::Moved) {
      log::warn(kMeetingTarget, "a repair span could not be stored", {{"meeting_id", meeting_id}, {"seq", seq_field()}, {"error", put.error().text()}});
      return false;
    }
    last_rows = put.error().rows;
  }
  log::warn(kMeetingTarget, "a repair span was refused every time another writer moved a row; the pass goes on to the next span",
            {{"meeting_id", meeting_id}, {"seq", seq_field()}, {"attempts", kRepairAttempts}, {"rows", rows_text(last_rows)}});
  return false;
}

// Takes its input by value because it erases spans from it. The gates run before any audio is
// read, and a span that fails does not stop the ones after it.
std::uint64_t run_repair_pass(RepairPassInput input, std::vector<UtteranceId>& settle) {
  auto& spans = input.spans;
  if (spans.empty()) return 0;
  if (!input.writer_drained) {
    log::warn(kMeetingTarget, "the repair pass was skipped because the store writer did not drain", {{"spans_skipped", spans.size()}});
    return 0;
  }
  for (const MeetingTrack track : {MeetingTrack::Microphone, MeetingTrack::System}) {
    const bool finished = track == MeetingTrack::Microphone ? input.microphone_feed_finished : input.system_feed_finished;
    if (finished) continue;
    // Only this track's spans go; the other track is judged by its own flag.
    const std::size_t removed = std::erase_if(spans, [&](const RepairSpan& s) { return s.track == track; });
    if (removed > 0) {
      log::warn(kMeetingTarget, "the track's repairs were skipped because its ASR feed is still running",
                {{"track", tracks::track_file_stem(track)}, {"spans_skipped", removed}});
    }
  }
  const Redecode redecode = [&](const DecodeRequest& request) {
    return redecode_span(request, input.spool, input.open_stream, input.normalize);
  };
  std::uint64_t stored = 0;
  std::vector<UtteranceId> refs;
  for (const auto& span : spans) {
    // Counts spans, not revisions: a span stored in several pieces adds one.
    if (store_repair_span(*input.store, input.meeting_id, span, redecode, input.anchors, "a repair span could not be re-decoded", refs)) {
      ++stored;
    }
  }
  add_once(settle, refs);
  return stored;
}

}  // namespace velto_core::meeting::passes
