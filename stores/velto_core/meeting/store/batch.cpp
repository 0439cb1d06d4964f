/*
 * Builds the in-memory batch for editing a meeting's transcript and puts its rows in reading
 * order. The counter is made first from the seqs already in use, then handed to the batch, whose
 * new rows draw their seqs from it. The batch itself is sorted by track and sample start, while
 * the reading-order functions sort references and leave the rows where they are. Speaker labels
 * are gathered over that reading order, with system_speaker_index deciding which labels count.
 */
#include "velto_core/meeting/store/batch.hpp"

#include <algorithm>
#include <charconv>
#include <limits>

namespace velto_core::meeting::store {

std::pair<std::string, SeqCounter> seq_counter_from_rows(std::string_view meeting_id, const std::vector<Utterance>& utterances,
                                                          const std::vector<Revision>& revisions,
                                                          const std::vector<std::uint64_t>& also) {
  std::optional<std::uint64_t> largest;
  auto see = [&](std::uint64_t s) { largest = largest ? std::max(*largest, s) : s; };
  for (const auto& u : utterances) see(u.id.seq);
  for (const auto& r : revisions) {
    see(r.seq);
    for (const auto& p : r.parts) see(p.id.seq);
  }
  for (const auto s : also) see(s);
  // With rows 3 and 7, a revision part naming 9 and an unreadable row 12, the counter starts at
  // 13, clear of all four.
  std::uint64_t next = largest ? *largest + 1 : 1;
  if (next == 0) next = 1;  // wrapped past the largest u64
  return {std::string(meeting_id), std::make_shared<std::atomic<std::uint64_t>>(next)};
}

UtteranceBatch utterance_batch_new(std::pair<std::string, SeqCounter> counter, std::vector<Utterance> utterances,
                                   std::vector<Revision> revisions) {
  UtteranceBatch b;
  b.meeting_id = std::move(counter.first);
  b.next_seq = std::move(counter.second);
  // Copies the revision numbers before the rows are moved; later changes to a row's revision leave
  // this record of what was read alone.
  for (const auto& u : utterances) b.base_revisions[u.id.seq] = u.revision;
  std::stable_sort(utterances.begin(), utterances.end(), [](const Utterance& a, const Utterance& c) {
    if (a.track != c.track) return a.track < c.track;
    return a.samples.start < c.samples.start;
  });
  b.utterances = std::move(utterances);
  b.revisions = std::move(revisions);
  return b;
}

namespace {

// Rows or their views in transcript order; a transcript read from the store is in it already.
template <class U>
std::vector<std::reference_wrapper<const U>> refs_in_transcript_order(std::span<const U> utterances) {
  // These refer to the caller's rows, so the result holds only while that container lives and is
  // not resized.
  std::vector<std::reference_wrapper<const U>> out(utterances.begin(), utterances.end());
  auto before = [](const U& a, const U& b) { return before_in_transcript(a, b); };
  if (!std::is_sorted(out.begin(), out.end(), before)) std::stable_sort(out.begin(), out.end(), before);
  return out;
}

template <class U>
std::vector<std::string> labels_in_order(std::span<const U> utterances) {
  std::vector<std::string> out;
  for (const U& u : refs_in_transcript_order(utterances)) {
    const auto label = u.attribution.label();
    if (!label || !system_speaker_index(*label)) continue;
    // Rows labelled sys-2, sys-0, sys-2 yield sys-2, sys-0: a repeat is passed over, and the first
    // appearance fixes the place.
    if (std::find(out.begin(), out.end(), *label) == out.end()) out.emplace_back(*label);
  }
  return out;
}

}  // namespace

std::vector<std::reference_wrapper<const Utterance>> utterances_in_order(const std::vector<Utterance>& utterances) {
  return refs_in_transcript_order(std::span<const Utterance>(utterances));
}

std::vector<std::reference_wrapper<const UtteranceRowView>> utterances_in_order(std::span<const UtteranceRowView> utterances) {
  return refs_in_transcript_order(utterances);
}

std::vector<UtteranceId> utterances_sorted_copy(const std::vector<Utterance>& utterances) {
  std::vector<UtteranceId> out;
  out.reserve(utterances.size());
  for (const Utterance& u : utterances_in_order(utterances)) out.push_back(u.id);
  return out;
}

std::vector<std::string> system_speaker_labels_in_order(const std::vector<Utterance>& utterances) {
  return labels_in_order(std::span<const Utterance>(utterances));
}

std::vector<std::string> system_speaker_labels_in_order(std::span<const UtteranceRowView> utterances) {
  return labels_in_order(utterances);
}

std::optional<std::uint32_t> system_speaker_index(std::string_view label) {
  constexpr std::string_view kPrefix = "sys-";
  if (!label.starts_with(kPrefix)) return std::nullopt;
  std::string_view digits = label.substr(kPrefix.size());
  // from_chars accepts no plus sign, so one is removed; sys-++1 still fails the digit check below.
  if (digits.starts_with('+')) digits.remove_prefix(1);
  if (digits.empty()) return std::nullopt;
  for (const char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  std::uint32_t n = 0;
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), n);
  // Catches numbers too large for 32 bits, such as sys-4294967296; the digit check has already
  // ruled out stray characters. Leading zeros pass, so sys-007 and sys-7 both give 7.
  if (ec != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  if (n == std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
  return n;
}

}  // namespace velto_core::meeting::store
