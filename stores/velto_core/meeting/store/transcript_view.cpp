/*
 * Converts transcript rows between owned strings and string views, and supplies the slow path of
 * the arena that holds the viewed texts. view_of and views_of only borrow from the row they are
 * given, while keep_utterance and TranscriptView::of copy the texts into an arena, so their result
 * outlives the source rows. The owned() functions go the other way and give each row its own
 * strings again.
 */
#include "velto_core/meeting/store/transcript_view.hpp"

#include <cstring>
#include <string>

namespace velto_core::meeting::store {

namespace {

// A two-hour transcript's texts fit in a handful of blocks.
constexpr std::size_t kArenaBlock = 64 * 1024;

}  // namespace

std::string_view TextArena::keep_in_new_block(std::string_view text) {
  // keep() sends empty texts here whatever room is left, so without this return the two functions
  // would call each other forever.
  if (text.empty()) return {};
  // A text larger than a quarter block gets a block of its own and leaves the current one open.
  if (text.size() > kArenaBlock / 4) {
    blocks_.push_back(std::make_unique_for_overwrite<char[]>(text.size()));
    std::memcpy(blocks_.back().get(), text.data(), text.size());
    return {blocks_.back().get(), text.size()};
  }
  // What remained of the previous block is given up. That is under 16 KB, since a text reaching
  // this point is at most a quarter block and did not fit.
  blocks_.push_back(std::make_unique_for_overwrite<char[]>(kArenaBlock));
  next_ = blocks_.back().get();
  left_ = kArenaBlock;
  // The text now fits, so this call copies it and does not come back here.
  return keep(text);
}

Attribution AttributionView::owned() const {
  switch (kind) {
    case Attribution::Kind::Provisional: return Attribution::provisional(track);
    case Attribution::Kind::Attributed: return Attribution::attributed(std::string(speaker));
    case Attribution::Kind::Corrected: return Attribution::corrected(std::string(speaker), by_human);
  }
  return {};
}

Utterance UtteranceRowView::owned() const {
  Utterance u;
  u.id = {std::string(id.meeting_id), id.seq};
  u.track = track;
  u.attribution = attribution.owned();
  u.revision = revision;
  u.epoch = epoch;
  u.raw_text = std::string(raw_text);
  u.text = std::string(text);
  u.normalize = normalize;
  u.samples = samples;
  u.host_ms = host_ms;
  u.slots = slots;
  return u;
}

AttributionView view_of(const Attribution& a) { return {a.kind, a.track, a.speaker, a.by_human}; }

UtteranceRowView view_of(const Utterance& u) {
  UtteranceRowView v;
  v.id = {u.id.meeting_id, u.id.seq};
  v.track = u.track;
  v.attribution = view_of(u.attribution);
  v.revision = u.revision;
  v.epoch = u.epoch;
  v.raw_text = u.raw_text;
  v.text = u.text;
  v.normalize = u.normalize;
  v.samples = u.samples;
  v.host_ms = u.host_ms;
  v.slots = u.slots;
  return v;
}

std::vector<UtteranceRowView> views_of(const std::vector<Utterance>& rows) {
  std::vector<UtteranceRowView> out;
  out.reserve(rows.size());
  for (const auto& u : rows) out.push_back(view_of(u));
  return out;
}

UtteranceRowView keep_utterance(const Utterance& u, TextArena& arena, std::string_view& shared_meeting_id) {
  // Consecutive rows of one meeting share a single stored id; the caller passes the same variable
  // for each row to carry it along.
  if (u.id.meeting_id != shared_meeting_id) shared_meeting_id = arena.keep(u.id.meeting_id);
  // These views still point into u. Each text must be re-pointed at the arena below, or it would
  // dangle once u is gone.
  UtteranceRowView v = view_of(u);
  v.id.meeting_id = shared_meeting_id;
  v.attribution.speaker = arena.keep(v.attribution.speaker);
  v.raw_text = arena.keep(v.raw_text);
  v.text = arena.keep(v.text);
  return v;
}

TranscriptView TranscriptView::of(const std::vector<Utterance>& rows) {
  TranscriptView out;
  out.rows_.reserve(rows.size());
  std::string_view shared_meeting_id;
  for (const auto& u : rows) out.rows_.push_back(keep_utterance(u, out.arena_, shared_meeting_id));
  return out;
}

std::vector<Utterance> TranscriptView::owned() const {
  std::vector<Utterance> out;
  out.reserve(rows_.size());
  for (const auto& v : rows_) out.push_back(v.owned());
  return out;
}

}  // namespace velto_core::meeting::store
