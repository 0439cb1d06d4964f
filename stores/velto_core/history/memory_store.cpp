/*
 * Keeps history entries in a vector guarded by one mutex, in first-insert order. Listings and
 * usage samples are gathered under the lock and sorted after it is released. Each insert also
 * applies the count bound, which clears texts but keeps the entry, its trace and its stamp; the
 * age rule clears texts the same way when called.
 */
#include "velto_core/history/memory_store.hpp"

#include <algorithm>
#include <numeric>

namespace velto_core::history {

namespace {
bool has_text(const HistoryEntry& e) { return e.raw_text || e.cleaned_text; }
void clear(HistoryEntry& e) {
  e.raw_text.reset();
  e.cleaned_text.reset();
}
}  // namespace

// When given a store's own entries, the caller must already hold its lock.
std::size_t strip_texts_beyond_recent(std::vector<HistoryEntry>& entries) {
  if (entries.size() < 2) return 0;
  std::vector<std::size_t> order(entries.size());
  std::iota(order.begin(), order.end(), 0);
  // Sorts indices, not entries, so the vector keeps its insert order, which decides ties between
  // equal stamps.
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    return entries[a].inserted_at_unix_ms > entries[b].inserted_at_unix_ms;
  });
  std::size_t n = 0;
  // With 25 entries stamped 100 to 124, positions 20 to 24 are stamps 104 down to 100, and those
  // lose their texts.
  for (std::size_t i = kRecentTexts; i < order.size(); ++i) {
    auto& e = entries[order[i]];
    // Counts just the entries that still had a text, so an immediate second run returns 0.
    if (has_text(e)) {
      clear(e);
      ++n;
    }
  }
  return n;
}

StoreResult<void> MemoryTraceStore::insert(HistoryEntry entry) {
  velto_base::sync::LockGuard lock(mu_);
  auto it = std::find_if(entries_.begin(), entries_.end(),
                         [&](const HistoryEntry& e) { return e.trace.trace_id == entry.trace.trace_id; });
  // A replaced entry keeps its slot, and so its place among equal stamps. The bound below runs in
  // either case, so an entry with an old stamp can lose its texts as it is inserted.
  if (it != entries_.end()) {
    *it = std::move(entry);
  } else {
    entries_.push_back(std::move(entry));
  }
  (void)strip_texts_beyond_recent(entries_);
  return {};
}

StoreResult<std::uint64_t> MemoryTraceStore::next_trace_timestamp() { return fallback_trace_timestamp(system_unix_ms()); }

StoreResult<std::vector<HistoryEntry>> MemoryTraceStore::recent(std::size_t limit) {
  std::vector<HistoryEntry> copy;
  {
    velto_base::sync::LockGuard lock(mu_);
    copy = entries_;
  }
  std::stable_sort(copy.begin(), copy.end(), [](const HistoryEntry& a, const HistoryEntry& b) {
    return a.inserted_at_unix_ms > b.inserted_at_unix_ms;
  });
  if (copy.size() > limit) copy.resize(limit);
  return copy;
}

StoreResult<std::optional<HistoryEntry>> MemoryTraceStore::get(std::string_view trace_id) {
  velto_base::sync::LockGuard lock(mu_);
  for (const auto& e : entries_) {
    if (e.trace.trace_id == trace_id) return std::optional<HistoryEntry>(e);
  }
  return std::optional<HistoryEntry>{};
}

StoreResult<std::size_t> MemoryTraceStore::scrub_expired_history_texts(std::uint32_t retention_days,
                                                                       std::uint64_t now_unix_ms) {
  const auto cutoff = retention_cutoff(retention_days, now_unix_ms);
  // No cut-off, as with 0 days, means nothing expires.
  if (!cutoff) return std::size_t{0};
  velto_base::sync::LockGuard lock(mu_);
  std::size_t n = 0;
  for (auto& e : entries_) {
    // The cut-off is inclusive: one day at 86,400,005 gives 5, so stamp 5 is cleared and 6 keeps
    // its texts.
    if (e.inserted_at_unix_ms <= *cutoff && has_text(e)) {
      clear(e);
      ++n;
    }
  }
  return n;
}

StoreResult<std::size_t> MemoryTraceStore::bound_texts_to_recent() {
  velto_base::sync::LockGuard lock(mu_);
  return strip_texts_beyond_recent(entries_);
}

StoreResult<std::vector<UsageSample>> MemoryTraceStore::usage_samples() {
  std::vector<UsageSample> out;
  {
    velto_base::sync::LockGuard lock(mu_);
    for (const auto& e : entries_) {
      // Traces that yield no sample, such as failed dictations, are left out.
      if (auto s = usage_sample_of(e.trace, e.inserted_at_unix_ms)) out.push_back(*s);
    }
  }
  // Oldest first, the reverse of recent().
  std::stable_sort(out.begin(), out.end(),
                   [](const UsageSample& a, const UsageSample& b) { return a.inserted_at_unix_ms < b.inserted_at_unix_ms; });
  return out;
}

StoreResult<std::optional<std::uint64_t>> MemoryTraceStore::oldest_inserted_at() {
  velto_base::sync::LockGuard lock(mu_);
  // Without this, an empty store would report the UINT64_MAX starting value as a stamp.
  if (entries_.empty()) return std::optional<std::uint64_t>{};
  std::uint64_t m = UINT64_MAX;
  for (const auto& e : entries_) m = std::min(m, e.inserted_at_unix_ms);
  return std::optional<std::uint64_t>(m);
}

}  // namespace velto_core::history
