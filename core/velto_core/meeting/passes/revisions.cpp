/*
 * Rewrites a batch of utterances for one cut, speaker span or repair, and works out which
 * stretches are open to repair and how much repairs already cover. apply_revision_parts settles
 * refusals first, then copies the utterances into a list of Piece, splitting the touched ones
 * where needed, and derives part records, report and new batch contents from it. The old list
 * stays in place until all that has been read. Text positions are UTF-8 byte offsets, while shares
 * of an utterance are counted in characters.
 */
#include "velto_core/meeting/passes/revisions.hpp"

#include <algorithm>
#include <optional>
#include <string_view>

#include "velto_base/text/utf8.hpp"

namespace velto_core::meeting::passes {

namespace text = velto_base::text;
using Kind = store::RevisionKind::Kind;
using store::Attribution;
using store::RevisionPart;
// Products of samples with characters or milliseconds can exceed 64 bits, so they are formed here
// and narrowed after the division.
__extension__ using u128 = unsigned __int128;

// A correction with by_human unset does not count: repairs, spans and cuts treat it like an
// ordinary attribution.
bool is_human_corrected(const Utterance& u) { return u.attribution.kind == Attribution::Kind::Corrected && u.attribution.by_human; }

namespace {

// Steps back to the start of the character the offset falls in: in "café" offset 4 is the second
// byte of é and becomes 3.
std::size_t back_to_boundary(std::string_view s, std::size_t o) {
  o = std::min(o, s.size());
  while (o > 0 && o < s.size() && !text::is_char_boundary(s, o)) --o;
  return o;
}

// Byte offset of character x, or the end when the text has fewer.
std::size_t byte_of_char(std::string_view s, std::uint64_t x) {
  std::size_t at = 0;
  for (std::uint64_t i = 0; i < x && at < s.size(); ++i) {
    std::size_t len = 0;
    text::code_point_at(s, at, &len);
    at += std::max<std::size_t>(len, 1);
  }
  return std::min(at, s.size());
}

// The raw-text offset at the same share of characters as `off` in `txt`.
std::size_t proportional(std::string_view txt, std::string_view raw, std::size_t off) {
  const std::uint64_t t = text::char_count(txt);
  const std::uint64_t c = text::char_count(txt.substr(0, back_to_boundary(txt, off)));
  // Also catches an empty `txt`, where both counts are 0, so the division below has a non-zero
  // divisor.
  if (c >= t) return raw.size();
  return byte_of_char(raw, static_cast<std::uint64_t>(static_cast<u128>(c) * text::char_count(raw) / t));
}

// Just after the nearest white space in the 12 bytes before `off`; `off` when there is none.
std::size_t back_to_space(std::string_view s, std::size_t off) {
  std::size_t at = off > 12 ? off - 12 : 0;
  while (at < off && !text::is_char_boundary(s, at)) ++at;
  std::optional<std::size_t> after;
  while (at < off) {
    std::size_t len = 0;
    const char32_t c = text::code_point_at(s, at, &len);
    len = std::max<std::size_t>(len, 1);
    // Stopping here keeps the result at or before `off`. For "delta echo foxtrot" and offset 10,
    // the last space seen is at 5 and the result is 6.
    if (at + len > off) break;
    if (text::is_white_space(c)) after = at + len;
    at += len;
  }
  return after.value_or(off);
}

// Uses the anchors when they place both ends and otherwise interpolates both, so a piece does not
// mix the two. With samples 0 to 48000 at 0 to 3000 ms, sample 20000 falls at 20000 * 3000 / 48000
// = 1250 ms.
Range host_of_piece(const Utterance& src, Range samples, const AnchorTables& anchors) {
  const auto& table = anchors.of(src.track);
  const auto a = timeline::timeline_sample_to_ms(table, samples.start);
  const auto b = timeline::timeline_sample_to_ms(table, samples.end);
  if (a && b) return {*a, std::max(*a, *b)};
  const std::uint64_t dur = src.samples.end > src.samples.start ? src.samples.end - src.samples.start : 0;
  // There is nothing to interpolate over, and `at` would divide by zero.
  if (dur == 0) return src.host_ms;
  const std::uint64_t span = src.host_ms.end > src.host_ms.start ? src.host_ms.end - src.host_ms.start : 0;
  auto at = [&](std::uint64_t s) {
    const std::uint64_t off = s > src.samples.start ? std::min(s - src.samples.start, dur) : 0;
    return src.host_ms.start + static_cast<std::uint64_t>(static_cast<u128>(off) * span / dur);
  };
  const std::uint64_t start = at(samples.start);
  return {start, std::max(start, at(samples.end))};
}

// One utterance of the rebuilt list, or a piece that is about to be merged away.
struct Piece {
  Utterance u;
  bool touched = false;
  // In a repair, the piece overlaps the repaired samples; the first such piece takes the new text
  // and the others are folded into it.
  bool inside = false;
  bool removed = false;
  std::size_t source = 0;  // index into the list before the rebuild
  // Byte range of the piece in the old text of its source.
  Range before;
};

// One cut on three scales: text byte, raw-text byte and absolute sample.
struct Point {
  std::size_t text = 0;
  std::size_t raw = 0;
  std::uint64_t sample = 0;
};

// The pieces of `u` between the points; the piece `keep` keeps its seq.
void cut_into(std::vector<Piece>& out, UtteranceBatch& batch, const Utterance& u, std::size_t source, const std::vector<Point>& points,
              std::size_t keep, const AnchorTables& anchors) {
  // The utterance's own ends become points too, so n cuts give n + 1 pieces. Text offsets must
  // ascend, or the lengths below wrap.
  std::vector<Point> all;
  all.push_back({0, 0, u.samples.start});
  all.insert(all.end(), points.begin(), points.end());
  all.push_back({u.text.size(), u.raw_text.size(), u.samples.end});
  for (std::size_t i = 0; i + 1 < all.size(); ++i) {
    Piece p;
    p.u = u;
    p.touched = true;
    p.source = source;
    p.u.text = u.text.substr(all[i].text, all[i + 1].text - all[i].text);
    p.u.raw_text = u.raw_text.substr(all[i].raw, all[i + 1].raw >= all[i].raw ? all[i + 1].raw - all[i].raw : 0);
    p.u.samples = {all[i].sample, std::max(all[i].sample, all[i + 1].sample)};
    p.u.slots = store::slots_of(p.u.samples);
    p.u.host_ms = host_of_piece(u, p.u.samples, anchors);
    // New numbers are drawn in piece order: three pieces with keep 1 and the counter at 100 get
    // 100, the old seq, 101.
    if (i != keep) p.u.id.seq = batch.take_seq();
    p.before = {all[i].text, all[i + 1].text};
    out.push_back(std::move(p));
  }
}

// Gives the cuts where the range enters and leaves the utterance; a range end on or beyond the
// utterance's edge adds none. Each cut is estimated from the samples and text left after the
// previous one, then moved back to a nearby word start.
std::vector<Point> repair_points(const Utterance& u, Range r) {
  std::vector<std::uint64_t> bounds;
  if (r.start > u.samples.start && r.start < u.samples.end) bounds.push_back(r.start);
  if (r.end > u.samples.start && r.end < u.samples.end) bounds.push_back(r.end);
  std::vector<Point> points;
  std::size_t text_base = 0;
  std::size_t raw_base = 0;
  std::uint64_t s = u.samples.start;
  const std::uint64_t e = u.samples.end;
  for (const std::uint64_t z : bounds) {
    const std::string_view rest = std::string_view(u.text).substr(text_base);
    const std::string_view rest_raw = std::string_view(u.raw_text).substr(raw_base);
    std::size_t off = 0;
    if (z >= e) {
      off = rest.size();
    } else if (z > s) {
      const u128 c = text::char_count(rest);
      off = byte_of_char(rest, static_cast<std::uint64_t>(static_cast<u128>(z - s) * c / (e - s)));
    }
    const std::size_t raw_off = proportional(rest, rest_raw, off);
    const std::size_t moved = back_to_space(rest, off);
    text_base += moved;
    raw_base += raw_off;
    points.push_back({text_base, raw_base, z});
    s = z;
  }
  return points;
}

// Checked before any piece is made, since the splitting takes offsets as they are. Strictly rising
// offsets inside the text mean no piece is empty.
bool cut_is_valid(const Utterance& u, const store::RevisionKind& k) {
  if (k.cuts.empty() || k.cuts.size() > 2) return false;
  for (std::size_t i = 0; i < k.cuts.size(); ++i) {
    const std::uint64_t c = k.cuts[i];
    if (c == 0 || c >= u.text.size() || !text::is_char_boundary(u.text, c)) return false;
    if (i > 0 && c <= k.cuts[i - 1]) return false;
  }
  // Pieces are numbered from 0, so keep may equal the number of cuts.
  if (k.keep > k.cuts.size()) return false;
  return k.by == store::CutBy::Person || !is_human_corrected(u);
}

}  // namespace

std::uint64_t speech_text_char_count(const Utterance& u, std::uint64_t offset) {
  const std::uint64_t t = text::char_count(u.text);
  if (t == 0) return u.samples.start;
  const std::uint64_t c = text::char_count(std::string_view(u.text).substr(0, back_to_boundary(u.text, offset)));
  const std::uint64_t dur = u.samples.end > u.samples.start ? u.samples.end - u.samples.start : 0;
  const u128 num = static_cast<u128>(c) * dur;
  // Adding t - 1 rounds up: 1 of 3 characters over 1000 samples lands at 334, not 333.
  return u.samples.start + static_cast<std::uint64_t>((num + t - 1) / t);
}

// Decides what is touched, builds `rebuilt`, merges repaired pieces, then derives parts, report
// and revisions. Refusals return before a seq is drawn or the batch is written. The old utterances
// are read through Piece::source until the swap near the end, so `us` must not change earlier.
revision::RevisionPartsReport apply_revision_parts(UtteranceBatch& batch, Revision revision, const AnchorTables& anchors) {
  auto& us = batch.utterances;
  const store::RevisionKind& kind = revision.kind;
  std::vector<bool> touched(us.size(), false);
  std::vector<Piece> rebuilt;
  rebuilt.reserve(us.size() + 2);

  if (kind.kind == Kind::Cut) {
    const auto target = std::find_if(us.begin(), us.end(), [&](const Utterance& u) { return u.track == revision.track && u.id.seq == revision.seq; });
    if (target == us.end() || !cut_is_valid(*target, kind)) return {};
    const auto index = static_cast<std::size_t>(target - us.begin());
    touched[index] = true;
    for (std::size_t i = 0; i < us.size(); ++i) {
      if (i != index) {
        rebuilt.push_back({us[i], false, false, false, i, {}});
        continue;
      }
      std::vector<Point> points;
      for (const std::uint64_t c : kind.cuts) {
        points.push_back({static_cast<std::size_t>(c), static_cast<std::size_t>(revision::text_char_position(us[i], c)),
                          speech_text_char_count(us[i], c)});
      }
      cut_into(rebuilt, batch, us[i], i, points, static_cast<std::size_t>(kind.keep), anchors);
    }
  } else {
    const Range r = kind.samples;
    if (r.end <= r.start) return {};
    const bool repair = kind.kind == Kind::Repair;
    const auto candidates = timeline::timeline_track_slice(batch, revision.track, r.start, r.end);
    bool any = false;
    for (const std::size_t i : candidates) {
      const Utterance& u = us[i];
      if (repair) {
        // One utterance corrected by a person refuses the whole repair; the marks made so far are
        // local and have no effect.
        if (is_human_corrected(u)) return {};
        touched[i] = true;
      } else {
        const std::uint64_t dur = u.samples.end - u.samples.start;
        const std::uint64_t overlap = std::min(u.samples.end, r.end) - std::max(u.samples.start, r.start);
        // Strictly more than half must be covered: with 10000 samples, an overlap of 5000 gives
        // 10000 >= 10000 and is skipped.
        if (dur >= 2 * overlap) continue;
        if (!kind.by_human && is_human_corrected(u)) continue;
        // Spans set by a person and row-only spans reach just the utterance the revision names,
        // whatever else the range covers.
        if ((kind.by_human || kind.row_only) && u.id.seq != revision.seq) continue;
        touched[i] = true;
      }
      any = true;
    }
    if (!any) return {};
    for (std::size_t i = 0; i < us.size(); ++i) {
      if (!touched[i]) {
        rebuilt.push_back({us[i], false, false, false, i, {}});
      } else if (!repair) {
        Piece p{us[i], true, true, false, i, {0, us[i].text.size()}};
        p.u.attribution = kind.by_human ? Attribution::corrected(kind.speaker, true) : Attribution::attributed(kind.speaker);
        rebuilt.push_back(std::move(p));
      } else {
        const std::size_t first = rebuilt.size();
        // Keep 0 leaves the old seq with the first piece, even when the repaired stretch starts
        // later in the utterance.
        cut_into(rebuilt, batch, us[i], i, repair_points(us[i], r), 0, anchors);
        for (std::size_t k = first; k < rebuilt.size(); ++k) {
          Piece& p = rebuilt[k];
          p.inside = p.u.samples.start < r.end && p.u.samples.end > r.start;
          // A repair starting 500 samples into 5000 with 5 characters cuts at character 0, so the
          // piece before it has no text and is dropped.
          if (!p.inside && p.u.text.empty()) p.removed = true;
        }
      }
    }
    if (repair) {
      // Pointers into `rebuilt` are taken after its last push_back, because a reallocation would
      // leave them dangling.
      Piece* head = nullptr;
      std::uint64_t last_end = 0;
      for (auto& p : rebuilt) {
        if (!p.inside || p.removed) continue;
        if (!head) head = &p;
        last_end = p.u.samples.end;
      }
      if (head) {
        const Utterance& src = us[head->source];
        const Range own_host_start = head->u.host_ms;
        head->u.text = kind.text;
        head->u.raw_text = kind.raw_text;
        head->u.normalize = kind.normalize;
        // The head now runs to the end of the last folded piece, so slots and host times must be
        // derived again.
        head->u.samples.end = std::max(head->u.samples.start, last_end);
        head->u.slots = store::slots_of(head->u.samples);
        const auto& table = anchors.of(src.track);
        const auto a = timeline::timeline_sample_to_ms(table, head->u.samples.start);
        const auto b = timeline::timeline_sample_to_ms(table, head->u.samples.end);
        if (a && b) {
          head->u.host_ms = {*a, std::max(*a, *b)};
        } else {
          std::uint64_t end_ms = own_host_start.end;
          for (const auto& p : rebuilt) {
            if (p.inside && !p.removed) end_ms = p.u.host_ms.end;
          }
          head->u.host_ms = {own_host_start.start, std::max(own_host_start.start, end_ms)};
        }
      }
    }
  }

  // Part records per touched source, in piece order; the merged-away pieces point at the head.
  const bool repair = kind.kind == Kind::Repair;
  const Piece* head = nullptr;
  if (repair) {
    for (const auto& p : rebuilt) {
      if (p.inside && !p.removed) {
        head = &p;
        break;
      }
    }
  }
  std::vector<std::vector<RevisionPart>> parts(us.size());
  for (const auto& p : rebuilt) {
    if (!p.touched || p.removed) continue;
    RevisionPart part{p.u.id, p.before, {0, p.u.text.size()}};
    // A folded piece is no longer an utterance, so its old text range is recorded against the
    // head's id and the whole new text.
    if (repair && p.inside && head && &p != head) part = {head->u.id, p.before, {0, kind.text.size()}};
    parts[p.source].push_back(std::move(part));
  }

  if (revision.meeting_id.empty()) revision.meeting_id = batch.meeting_id;
  revision::RevisionPartsReport report;
  std::vector<Utterance> remaining;
  remaining.reserve(rebuilt.size());
  for (auto& p : rebuilt) {
    if (p.removed || (repair && p.inside && &p != head)) continue;
    if (p.touched) {
      p.u.revision = us[p.source].revision + 1;
      report.changed.push_back(p.u.id);
      // The automatic attribution was made for other samples than the piece now has, so it is
      // reported separately.
      if (repair && p.u.samples != us[p.source].samples && p.u.attribution.kind == Attribution::Kind::Attributed) {
        report.moved_attributed.push_back(p.u.id);
      }
    }
    remaining.push_back(std::move(p.u));
  }
  std::vector<Revision> formed;
  for (std::size_t i = 0; i < us.size(); ++i) {
    if (!touched[i]) continue;
    Revision f;
    f.meeting_id = revision.meeting_id;
    f.track = revision.track;
    f.kind = kind;
    f.seq = us[i].id.seq;
    f.revision = us[i].revision + 1;
    f.parts = std::move(parts[i]);
    formed.push_back(std::move(f));
  }
  std::stable_sort(remaining.begin(), remaining.end(), [](const Utterance& a, const Utterance& b) {
    if (a.track != b.track) return a.track < b.track;
    return a.samples.start < b.samples.start;
  });
  // From here the indexes in `touched` and Piece::source no longer match `us`.
  us = std::move(remaining);
  for (const auto& f : formed) {
    if (f.seq == revision.seq) {
      revision.revision = f.revision;
      revision.parts = f.parts;
      break;
    }
  }
  // Copied out because the next line moves `revision` away; `kind` refers into it and must not be
  // read afterwards either.
  const std::uint64_t anchor = revision.seq;
  batch.revisions.push_back(std::move(revision));
  for (auto& f : formed) {
    if (f.seq != anchor) batch.revisions.push_back(std::move(f));
  }
  return report;
}

bool apply(revision::AppliedRevisions& pending, UtteranceBatch& batch, Revision revision, const AnchorTables& anchors) {
  return revision::apply_revision(pending, batch, std::move(revision), anchors, apply_revision_parts);
}

std::vector<Range> repair_span_pieces(const RepairSpan& span, const UtteranceBatch& batch) {
  std::vector<Range> out;
  // Pieces are tested against the stretch but not trimmed to it, so they can reach out to the
  // decode limits.
  auto emit = [&](std::uint64_t a, std::uint64_t b) {
    if (a < b && a < span.stretch.end && b > span.stretch.start) out.push_back({a, b});
  };
  std::uint64_t cursor = span.decode.start;
  for (const std::size_t i : timeline::timeline_track_slice(batch, span.track, span.decode.start, span.decode.end)) {
    const Utterance& u = batch.utterances[i];
    if (!is_human_corrected(u)) continue;
    emit(cursor, std::min(u.samples.start, span.decode.end));
    // The maximum stops overlapping corrections from pulling the cursor back. A correction running
    // past the decode range makes the last emit yield nothing.
    cursor = std::max(cursor, u.samples.end);
  }
  emit(cursor, span.decode.end);
  return out;
}

// Clips each repair to the range, takes out its unrecoverable holes and measures the union of the
// rest.
RepairCoverage repair_coverage(MeetingTrack track, Range range, const std::vector<Revision>& revisions) {
  std::vector<Range> kept;
  for (const auto& r : revisions) {
    if (r.track != track || r.kind.kind != Kind::Repair) continue;
    const Range s = r.kind.samples;
    if (!(s.start < range.end && s.end > range.start)) continue;
    Range clip{std::max(s.start, range.start), std::min(s.end, range.end)};
    auto holes = r.kind.unrecoverable;
    std::sort(holes.begin(), holes.end(), [](const Range& a, const Range& b) { return a.start < b.start; });
    std::uint64_t at = clip.start;
    for (const auto& h : holes) {
      if (h.end <= h.start) continue;
      if (h.start > at) kept.push_back({at, std::min(h.start, clip.end)});
      at = std::max(at, h.end);
      if (at >= clip.end) break;
    }
    if (at < clip.end) kept.push_back({at, clip.end});
  }
  std::sort(kept.begin(), kept.end(), [](const Range& a, const Range& b) { return a.start < b.start; });
  std::uint64_t covered = 0;
  std::uint64_t reach = 0;
  for (const auto& k : kept) {
    if (k.end <= k.start) continue;
    // Overlaps count once: 0 to 600 and 400 to 1000 add 600 and then 400.
    const std::uint64_t from = std::max(k.start, reach);
    if (k.end > from) covered += k.end - from;
    reach = std::max(reach, k.end);
  }
  // Tested first, so an empty range reads as None, not Whole.
  if (covered == 0) return RepairCoverage::None;
  return covered >= range.end - range.start ? RepairCoverage::Whole : RepairCoverage::Part;
}

}  // namespace velto_core::meeting::passes
