#pragma once
// For the tests of the dictation side's jobs: a speech-engine loader of fake engines, a broken
// history store and history entries. The bodies compile once, in jobs_test_support.cpp.
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "velto_asr/engine.hpp"
#include "velto_core/history/trace_store.hpp"

namespace velto_core::asr::testing {
struct FakeEngineLog;
}

namespace velto_app_lib::dictation::testing {

struct FakeLoader {
  FakeLoader();
  std::shared_ptr<velto_core::asr::testing::FakeEngineLog> log;
  std::shared_ptr<std::vector<std::string>> loads = std::make_shared<std::vector<std::string>>();
  std::shared_ptr<std::atomic<bool>> fail = std::make_shared<std::atomic<bool>>(false);

  velto_asr::EngineLoader loader() const;
};

// A history store whose reads and upkeep fail (or, with `throws`, whose age rule throws).
class BrokenStore final : public velto_core::history::TraceStore {
 public:
  using E = velto_core::history::TraceStoreError;
  using Entry = velto_core::history::HistoryEntry;
  template <class T>
  using R = velto_core::history::StoreResult<T>;
  bool throws = false;
  R<void> insert(Entry) override;
  R<std::uint64_t> next_trace_timestamp() override;
  R<std::vector<Entry>> recent(std::size_t) override;
  R<std::optional<Entry>> get(std::string_view) override;
  R<std::size_t> scrub_expired_history_texts(std::uint32_t, std::uint64_t) override;
  R<std::size_t> bound_texts_to_recent() override;
  R<std::vector<velto_core::history::UsageSample>> usage_samples() override;
  R<std::optional<std::uint64_t>> oldest_inserted_at() override;
};

// A history entry with the texts given.
velto_core::history::HistoryEntry history_entry(std::string id, std::uint64_t at, std::optional<std::string> raw = "raw",
                                                std::optional<std::string> cleaned = "clean");

}  // namespace velto_app_lib::dictation::testing
