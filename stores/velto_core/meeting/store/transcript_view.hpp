#pragma once
// A transcript read for looking at, not for keeping: every text of every row is a view into
// one set of buffers the TranscriptView owns, so a two-hour meeting reads without a heap string
// per row. Callers that keep rows past the view take owned() copies.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "velto_core/meeting/store/transcript.hpp"

namespace velto_core::meeting::store {

// Texts copied into large blocks that never move, so views into them stay valid while the
// arena lives, including across moves of the arena.
class TextArena {
 public:
  TextArena() = default;
  TextArena(TextArena&&) noexcept = default;
  TextArena& operator=(TextArena&&) noexcept = default;
  TextArena(const TextArena&) = delete;
  TextArena& operator=(const TextArena&) = delete;

  // Inline: a transcript read keeps three texts a row.
  [[gnu::always_inline]] std::string_view keep(std::string_view text) {
    if (text.size() > left_ || text.empty()) return keep_in_new_block(text);
    std::memcpy(next_, text.data(), text.size());
    const std::string_view kept(next_, text.size());
    next_ += text.size();
    left_ -= text.size();
    return kept;
  }

 private:
  std::string_view keep_in_new_block(std::string_view text);

  std::vector<std::unique_ptr<char[]>> blocks_;
  char* next_ = nullptr;
  std::size_t left_ = 0;
};

struct UtteranceIdView {
  std::string_view meeting_id;
  std::uint64_t seq = 0;
  friend bool operator==(const UtteranceIdView&, const UtteranceIdView&) = default;
  friend auto operator<=>(const UtteranceIdView&, const UtteranceIdView&) = default;
};

struct AttributionView {
  Attribution::Kind kind = Attribution::Kind::Provisional;
  MeetingTrack track = MeetingTrack::Microphone;  // Provisional only
  std::string_view speaker;                       // Attributed and Corrected
  bool by_human = false;                          // Corrected only
  std::optional<std::string_view> label() const {
    if (kind == Attribution::Kind::Provisional) return std::nullopt;
    return speaker;
  }
  Attribution owned() const;
};

// An Utterance whose texts are views.
struct UtteranceRowView {
  UtteranceIdView id;
  MeetingTrack track = MeetingTrack::Microphone;
  AttributionView attribution;
  std::uint32_t revision = 0;
  std::uint32_t epoch = 0;
  std::string_view raw_text;
  std::string_view text;
  NormalizeFacts normalize;
  Range samples;
  Range host_ms;
  Range slots;
  Utterance owned() const;
};

// Views of an owned row's own texts, valid while the row lives unchanged: code that looks at
// transcripts takes views, and a caller holding owned rows lends them so.
AttributionView view_of(const Attribution& a);
UtteranceRowView view_of(const Utterance& u);
std::vector<UtteranceRowView> views_of(const std::vector<Utterance>& rows);

// Views of an owned row, its texts kept in `arena`; `shared_meeting_id` as RowReader::read
// takes it.
UtteranceRowView keep_utterance(const Utterance& u, TextArena& arena, std::string_view& shared_meeting_id);

// One meeting's transcript in transcript order, as list_utterances gives it.
class TranscriptView {
 public:
  TranscriptView() = default;
  TranscriptView(TranscriptView&&) noexcept = default;
  TranscriptView& operator=(TranscriptView&&) noexcept = default;
  // A copy would point into the other view's buffers.
  TranscriptView(const TranscriptView&) = delete;
  TranscriptView& operator=(const TranscriptView&) = delete;

  // Views of owned rows, in the order given.
  static TranscriptView of(const std::vector<Utterance>& rows);

  const std::vector<UtteranceRowView>& rows() const { return rows_; }
  std::size_t size() const { return rows_.size(); }
  bool empty() const { return rows_.empty(); }
  auto begin() const { return rows_.begin(); }
  auto end() const { return rows_.end(); }
  const UtteranceRowView& operator[](std::size_t i) const { return rows_[i]; }
  std::vector<Utterance> owned() const;
  // The seq numbers of the meeting's rows that could not be read (damaged, or a newer build's),
  // ascending: left out of rows(), and shown as missing by whoever lays the transcript out.
  const std::vector<std::uint64_t>& unreadable() const { return unreadable_; }

  // For the readers that fill it.
  TextArena& arena() { return arena_; }
  std::vector<UtteranceRowView>& mutable_rows() { return rows_; }
  std::vector<std::uint64_t>& mutable_unreadable() { return unreadable_; }

 private:
  TextArena arena_;
  std::vector<UtteranceRowView> rows_;
  std::vector<std::uint64_t> unreadable_;
};

}  // namespace velto_core::meeting::store
