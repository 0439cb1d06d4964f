/*
 * Converts history entries to and from their JSON document and gives new ones a stamp. Writing and
 * reading share one field table, so the two directions cannot drift apart. A new entry takes its
 * stamp from the store; if that fails, the system clock goes through a process-wide atomic that
 * holds the highest stamp handed out so far.
 */
#include "velto_core/history/entry.hpp"

#include <chrono>
#include <tuple>

#include "velto_core/history/trace_store.hpp"
#include "velto_core/trace/codecs.hpp"

namespace velto_core::history {

namespace {
namespace json = velto_base::json;

std::atomic<std::uint64_t> g_fallback_stamp{0};

// The order here is the member order written and the value order of the array form, so reordering
// breaks stored documents.
constexpr auto kHistoryEntry = json::Fields{
    json::req("trace", &HistoryEntry::trace),
    json::opt("raw_text", &HistoryEntry::raw_text),
    json::opt("cleaned_text", &HistoryEntry::cleaned_text),
    json::req("inserted_at_unix_ms", &HistoryEntry::inserted_at_unix_ms),
};
}  // namespace

std::expected<std::string, std::string> write_history_entry(const HistoryEntry& entry) {
  json::Writer w(json::Style::Compact);
  json::write_record(w, entry, kHistoryEntry);
  return std::move(w).finish();
}

velto_base::json::Result<HistoryEntry> read_history_entry(std::string_view text) {
  auto v = json::parse(text);
  if (!v) return std::unexpected(std::move(v.error()));
  return json::read_record<HistoryEntry>(*v, "struct HistoryEntry", kHistoryEntry, false);
}

std::uint64_t system_unix_ms() {
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                      std::chrono::system_clock::now().time_since_epoch())
                      .count();
  // A clock set before 1970 gives 0; a plain cast would wrap to a huge stamp.
  return ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
}

std::uint64_t fallback_trace_timestamp(std::uint64_t now) {
  std::uint64_t p = g_fallback_stamp.load();
  // A failed exchange reloads p, so the maximum is recomputed against the latest value. With 100
  // stored, now = 90 returns 100 and now = 120 stores and returns 120.
  while (!g_fallback_stamp.compare_exchange_weak(p, std::max(p, now))) {
  }
  return std::max(p, now);
}

HistoryEntry history_entry_new(TraceStore& store, trace::DictationTrace trace, std::optional<std::string> raw_text,
                               std::optional<std::string> cleaned_text) {
  auto stamp = store.next_trace_timestamp();
  // A failing store clock only changes where the stamp comes from.
  const std::uint64_t at = stamp ? *stamp : fallback_trace_timestamp(system_unix_ms());
  return HistoryEntry{std::move(trace), std::move(raw_text), std::move(cleaned_text), at};
}

}  // namespace velto_core::history
