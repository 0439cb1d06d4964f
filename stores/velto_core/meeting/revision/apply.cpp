/*
 * Runs one revision through a caller-supplied function and folds what it reports into an outcome.
 * Repeated calls with the same outcome and batch build up one combined change. The two text
 * helpers share no state with that: one maps a byte offset between an utterance's two texts, the
 * other splits a label at its last colon.
 */
#include "velto_core/meeting/revision/apply.hpp"

#include <algorithm>
#include <charconv>

namespace velto_core::meeting::revision {

bool apply_revision(AppliedRevisions& outcome, UtteranceBatch& batch, Revision revision, const AnchorTables& anchors,
                    const RevisionPartsFn& parts) {
  // `parts` appends to the log, so the old length marks where this call's entries start; the seq
  // is saved before the revision is moved away.
  const std::size_t logged = batch.revisions.size();
  const std::uint64_t seq = revision.seq;
  RevisionPartsReport report = parts(batch, std::move(revision), anchors);
  if (report.changed.empty()) return false;
  // Follow-up revisions may be logged ahead of the given one: if seq 1 logs 101 and then 1, entry
  // 1 is copied.
  for (std::size_t i = logged; i < batch.revisions.size(); ++i) {
    if (batch.revisions[i].seq == seq) {
      outcome.revisions.push_back(batch.revisions[i]);
      break;
    }
  }
  for (const auto& id : report.changed) {
    const auto found = std::find_if(batch.utterances.begin(), batch.utterances.end(), [&](const Utterance& u) { return u.id == id; });
    if (found == batch.utterances.end()) continue;
    // A row collected by an earlier call is overwritten in place, so it keeps its first position
    // with its newest state.
    const auto kept = std::find_if(outcome.utterances.begin(), outcome.utterances.end(), [&](const Utterance& u) { return u.id == id; });
    if (kept != outcome.utterances.end()) {
      *kept = *found;
    } else {
      outcome.utterances.push_back(*found);
    }
  }
  for (auto& id : report.moved_attributed) {
    if (std::find(outcome.moved_attributed.begin(), outcome.moved_attributed.end(), id) == outcome.moved_attributed.end()) {
      outcome.moved_attributed.push_back(std::move(id));
    }
  }
  return true;
}

namespace {

std::uint64_t count_chars(std::string_view s) {
  return static_cast<std::uint64_t>(std::count_if(s.begin(), s.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

bool is_continuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

}  // namespace

std::uint64_t text_char_position(const Utterance& utterance, std::uint64_t offset) {
  const std::string_view text = utterance.text;
  const std::string_view raw = utterance.raw_text;
  const std::uint64_t n = count_chars(text);
  std::uint64_t o = std::min<std::uint64_t>(offset, text.size());
  while (o > 0 && o < text.size() && is_continuation(text[o])) --o;
  const std::uint64_t k = count_chars(text.substr(0, o));
  // Also covers empty text, where n is 0, so the division below has a nonzero divisor.
  if (k >= n) return raw.size();
  __extension__ using u128 = unsigned __int128;
  // Rounds down: character 3 of 4 over 6 raw characters gives 18 / 4 = 4. The 128-bit product
  // cannot overflow.
  const std::uint64_t x = static_cast<std::uint64_t>(static_cast<u128>(k) * count_chars(raw) / n);
  std::size_t at = 0;
  for (std::uint64_t i = 0; i < x; ++i) {
    if (at >= raw.size()) return raw.size();
    const auto b = static_cast<unsigned char>(raw[at]);
    // The lead byte gives the character's length; a character cut off at the end can push `at`
    // past the size, which the final min caps.
    at += b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
  }
  return std::min<std::uint64_t>(at, raw.size());
}

std::optional<std::pair<std::string, std::uint64_t>> parse_label_number(std::string_view text) {
  const auto colon = text.rfind(':');
  if (colon == std::string_view::npos || colon == 0) return std::nullopt;
  std::string_view digits = text.substr(colon + 1);
  if (digits.starts_with('+')) digits.remove_prefix(1);
  if (digits.empty()) return std::nullopt;
  for (const char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  std::uint64_t n = 0;
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), n);
  if (ec != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  return std::pair<std::string, std::uint64_t>(std::string(text.substr(0, colon)), n);
}

}  // namespace velto_core::meeting::revision
