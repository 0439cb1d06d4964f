/*
 * Rewrites fixed spoken forms from one table, matching on lowercased text but editing a copy of
 * the phrase as typed. A whole-phrase entry returns at once, while the others edit the copy in
 * table order, so later entries see earlier replacements.
 */
#include "itn/en/whitelist.hpp"

#include <vector>

#include "itn/text.hpp"

namespace itn::en::whitelist {
namespace {

// `spoken` must be lowercase, since it is compared with lowered text.
struct Entry {
  std::string_view spoken;
  std::string_view written;
  bool whole;  // matches only the whole phrase; otherwise replaced inside a phrase
};

const std::vector<Entry>& whitelist_entries() {
  static const std::vector<Entry> entries = {
      {"l g a eleven fifty", "LGA 1150", false},
      {"p c i e x eight", "PCIe x8", true},
      {"s and p five hundred", "S&P 500", false},
      {"seven eleven", "7-eleven", false},
      {"cat five e", "CAT5e", true},
      {"c u d n n", "cuDNN", true},
      {"r t x", "RTX", true},
      {"for example", "e.g.", false},
      {"doctor", "dr.", false},
      {"misses", "mrs.", false},
      {"mister", "mr.", false},
      {"saint", "st.", false},
  };
  return entries;
}

}  // namespace

std::optional<std::string> parse_whitelist(std::string_view phrase) {
  const std::string l = text::lower(phrase);
  const std::string_view lt = text::trim(l);
  std::string working(phrase);
  bool changed = false;
  for (const Entry& e : whitelist_entries()) {
    if (e.whole) {
      if (lt == e.spoken) return std::string(e.written);
      continue;
    }
    if (!text::contains(l, e.spoken)) continue;
    changed = true;
    // Lowered again for each entry, because an earlier replacement shifts the offsets in
    // `working`.
    const text::LoweredText lw(working);
    const std::size_t at = lw.lowered().find(e.spoken);
    if (at == std::string::npos) continue;
    // Lowering can change a character's byte length, so lowered offsets are mapped back and an
    // unmappable one skips the replacement.
    const auto start = lw.typed_offset(at);
    const auto end = lw.typed_offset(at + e.spoken.size());
    if (!start || !end) continue;
    std::string written(e.written);
    // A typed capital carries over: "Doctor" gives "Dr.".
    if (text::is_upper(text::code_point_at(working, *start))) written[0] = text::ascii_upper(written[0]);
    working.replace(*start, *end - *start, written);
  }
  if (!changed) return std::nullopt;
  return working;
}

}  // namespace itn::en::whitelist
