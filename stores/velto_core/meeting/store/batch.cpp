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
  std::uint64_t next = largest ? *largest + 1 : 1;
  if (next == 0) next = 1;  // wrapped past the largest u64
  return {std::string(meeting_id), std::make_shared<std::atomic<std::uint64_t>>(next)};
}

UtteranceBatch utterance_batch_new(std::pair<std::string, SeqCounter> counter, std::vector<Utterance> utterances,
                                   std::vector<Revision> revisions) {
  UtteranceBatch b;
  b.meeting_id = std::move(counter.first);
  b.next_seq = std::move(counter.second);
  for (const auto& u : utterances) b.base_revisions[u.id.seq] = u.revision;
  std::stable_sort(utterances.begin(), utterances.end(), [](const Utterance& a, const Utterance& c) {
    if (a.track != c.track) return a.track < c.track;
    return a.samples.start < c.samples.start;
  });
  b.utterances = std::move(utterances);
  b.revisions = std::move(revisions);
  return b;
}

std::vector<std::reference_wrapper<const Utterance>> utterances_in_order(const std::vector<Utterance>& utterances) {
  std::vector<std::reference_wrapper<const Utterance>> out(utterances.begin(), utterances.end());
  std::stable_sort(out.begin(), out.end(), [](const Utterance& a, const Utterance& b) {
    if (a.host_ms.start != b.host_ms.start) return a.host_ms.start < b.host_ms.start;
    if (a.track != b.track) return a.track < b.track;
    return a.id.seq < b.id.seq;
  });
  return out;
}

std::vector<UtteranceId> utterances_sorted_copy(const std::vector<Utterance>& utterances) {
  std::vector<UtteranceId> out;
  out.reserve(utterances.size());
  for (const Utterance& u : utterances_in_order(utterances)) out.push_back(u.id);
  return out;
}

std::vector<std::string> system_speaker_labels_in_order(const std::vector<Utterance>& utterances) {
  std::vector<std::string> out;
  for (const Utterance& u : utterances_in_order(utterances)) {
    const auto label = u.attribution.label();
    if (!label || !system_speaker_index(*label)) continue;
    if (std::find(out.begin(), out.end(), *label) == out.end()) out.emplace_back(*label);
  }
  return out;
}

std::optional<std::uint32_t> system_speaker_index(std::string_view label) {
  constexpr std::string_view kPrefix = "sys-";
  if (!label.starts_with(kPrefix)) return std::nullopt;
  std::string_view digits = label.substr(kPrefix.size());
  if (digits.starts_with('+')) digits.remove_prefix(1);
  if (digits.empty()) return std::nullopt;
  for (const char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  std::uint32_t n = 0;
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), n);
  if (ec != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  if (n == std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
  return n;
}

}  // namespace velto_core::meeting::store
