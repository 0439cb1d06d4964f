/*
 * Picks buffer sizes, offloaded layer counts and free device memory out of the model server's log
 * text, one line at a time, and gathers them in a LoadFigures. Each line is tried as a buffer
 * line, then as an offload line, then as a device line, and text that does not parse leaves the
 * figures as they were. Two small builders at the end derive the speed-check key and the list of
 * cleanup sizes from the model table.
 */
#include "velto_core/llm/local_runtime/load_figures.hpp"

#include <charconv>

#include "velto_base/text/utf8.hpp"
#include "velto_core/llm/cleanup_prompt.hpp"

namespace velto_core::llm::local_runtime {
namespace {

// The caller must keep i below s.size(); both token scans test the bound first.
bool space_at(std::string_view s, std::size_t i) {
  // Unicode white space: ASCII spaces here; the multi-byte ones never appear in the server's figures.
  const char c = s[i];
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

// The result is a view into `s`, valid only as long as the text behind it, and empty when `s`
// holds nothing but white space.
std::string_view first_token(std::string_view s) {
  std::size_t b = 0;
  while (b < s.size() && space_at(s, b)) ++b;
  std::size_t e = b;
  while (e < s.size() && !space_at(s, e)) ++e;
  return s.substr(b, e - b);
}

std::string_view last_token(std::string_view s) {
  std::size_t e = s.size();
  while (e > 0 && space_at(s, e - 1)) --e;
  std::size_t b = e;
  while (b > 0 && !space_at(s, b - 1)) --b;
  return s.substr(b, e - b);
}

// from_chars takes no leading plus, so one is removed first. The whole text must be consumed: "+5"
// gives 5, while "-1", "33x" and a number beyond 32 bits give nothing.
std::optional<std::uint32_t> parse_u32(std::string_view s) {
  if (s.starts_with('+')) s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  std::uint32_t v = 0;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || p != s.data() + s.size()) return std::nullopt;
  return v;
}

std::optional<double> parse_double(std::string_view s) {
  if (s.empty()) return std::nullopt;
  double v = 0;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || p != s.data() + s.size()) return std::nullopt;
  return v;
}

std::string trimmed(std::string_view s) { return std::string(velto_base::text::trim(s)); }

// Names are unique in the list. A known name is updated even when the list is full; only a new
// name is dropped once kMaxEntries is reached.
template <class T, class Update>
void upsert(std::vector<T>& list, std::string_view name, Update update) {
  for (auto& e : list) {
    if (e.name == name) {
      update(e);
      return;
    }
  }
  if (list.size() >= LoadFigures::kMaxEntries) return;
  T e;
  e.name = std::string(name);
  update(e);
  list.push_back(std::move(e));
}

}  // namespace

void note_sidecar_log_line(LoadFigures& figures, std::string_view line) {
  constexpr std::string_view kBuffer = " model buffer size = ";
  // A line with this marker is finished here even if its name or number is missing, so it is never
  // tried as another kind. "CPU_Mapped model buffer size =   100.40 MiB" stores 100.40 under
  // CPU_Mapped.
  if (const auto at = line.find(kBuffer); at != std::string_view::npos) {
    const auto name = last_token(line.substr(0, at));
    const auto size = parse_double(first_token(line.substr(at + kBuffer.size())));
    if (name.empty() || !size) return;
    upsert(figures.buffers, name, [&](BufferLine& b) { b.size_mib = *size; });
    return;
  }
  constexpr std::string_view kOffloaded = "offloaded ";
  // Only a well-formed pair such as "5/33" ends the search here; otherwise the line goes on to be
  // tried as a device line.
  if (const auto at = line.find(kOffloaded); at != std::string_view::npos) {
    const auto token = first_token(line.substr(at + kOffloaded.size()));
    if (const auto slash = token.find('/'); slash != std::string_view::npos) {
      auto a = parse_u32(token.substr(0, slash));
      auto b = parse_u32(token.substr(slash + 1));
      if (a && b) {
        figures.layers = std::pair{*a, *b};
        return;
      }
    }
  }
  const auto dash = line.find(" - ");
  if (dash == std::string_view::npos) return;
  const std::string_view rest = line.substr(dash + 3);
  const auto colon = rest.find(" : ");
  if (colon == std::string_view::npos) return;
  const std::string name = trimmed(rest.substr(0, colon));
  const std::string_view after = rest.substr(colon + 3);
  // The last " (" is the one that opens the memory figures, since a description may have brackets
  // of its own: "Big Card (rev (a)) (8176 MiB, 7000 MiB free)" keeps "Big Card (rev (a))" as the
  // description.
  const auto paren = after.rfind(" (");
  if (paren == std::string_view::npos) return;
  const std::string description = trimmed(after.substr(0, paren));
  const std::string_view inside = after.substr(paren + 2);
  const auto comma = inside.find(',');
  if (comma == std::string_view::npos) return;
  // The free amount is the first token of the second comma-separated item, so " 7000 MiB free)"
  // yields 7000. The total in front of the comma is not stored.
  std::string_view second = inside.substr(comma + 1);
  second = second.substr(0, second.find(','));
  const auto free = parse_u32(first_token(second));
  if (!free || first_token(second).empty()) return;
  upsert(figures.devices, name, [&](DeviceLine& d) {
    d.description = description;
    d.free_mib = *free;
  });
}

// The probe's total memory is left out of the key, so two probes that differ only there share a
// verdict.
SpeedCheckKey speed_check_key(const ModelTableEntry& entry, const BackendProbe& probe, std::string_view runtime) {
  const auto version = prompt_version_id(prompt_version_from_code(entry.prompt_version));
  return SpeedCheckKey{entry.model.model_id, std::string(version), probe.backend, probe.device, std::string(runtime)};
}

// Small is always present and comes first; Large follows only when the table has an entry for it.
std::vector<std::pair<LocalCleanupSize, ModelTableEntry>> local_cleanup_size_options(const ModelTable& table) {
  std::vector<std::pair<LocalCleanupSize, ModelTableEntry>> out{{LocalCleanupSize::Small, table.small}};
  if (table.large) out.emplace_back(LocalCleanupSize::Large, *table.large);
  return out;
}

}  // namespace velto_core::llm::local_runtime
