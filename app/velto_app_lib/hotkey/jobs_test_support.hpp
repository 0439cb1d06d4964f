/*
 * Supplies scripted substitutes for a speech-engine loader and a history store, plus a maker of
 * history entries. The loader function shares its log, load list and failure flag with the
 * FakeLoader it came from, so a test can read or switch them after handing the loader on. The
 * store holds no entries: its methods give fixed errors or fixed plain values.
 */
#pragma once
// For the tests of the dictation side's jobs: a speech-engine loader of fake engines.
#include <atomic>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "velto_core/asr/fake_engine_test_support.hpp"
#include "velto_core/history/trace_store.hpp"

namespace velto_app_lib::hotkey::testing {

struct FakeLoader {
  std::shared_ptr<velto_core::asr::testing::FakeEngineLog> log = std::make_shared<velto_core::asr::testing::FakeEngineLog>();
  std::shared_ptr<std::vector<std::string>> loads = std::make_shared<std::vector<std::string>>();
  std::shared_ptr<std::atomic<bool>> fail = std::make_shared<std::atomic<bool>>(false);

  velto_asr::EngineLoader loader() const {
    using Result = std::expected<std::unique_ptr<velto_asr::AsrEngine>, velto_asr::AsrError>;
    // The lambda captures copies of the shared pointers and not `this`, so the loader still works
    // when the FakeLoader is gone.
    return std::make_shared<const std::function<Result(std::string_view)>>(
        [log = log, loads = loads, fail = fail](std::string_view id) -> Result {
          // The id is noted before the failure flag is looked at, so refused loads are in the list
          // too.
          loads->emplace_back(id);
          if (fail->load()) return std::unexpected(velto_asr::AsrError::not_found("no such model"));
          return std::make_unique<velto_core::asr::testing::FakeEngine>(std::string(id), log);
        });
  }
};

// A history store whose reads and upkeep fail (or, with `throws`, whose age rule throws).
class BrokenStore final : public velto_core::history::TraceStore {
 public:
  using E = velto_core::history::TraceStoreError;
  using Entry = velto_core::history::HistoryEntry;
  template <class T>
  using R = velto_core::history::StoreResult<T>;
  bool throws = false;
  R<void> insert(Entry) override { return std::unexpected(E::operation("disk I/O error")); }
  R<std::uint64_t> next_trace_timestamp() override { return 1; }
  R<std::vector<Entry>> recent(std::size_t) override { return std::unexpected(E::operation("disk I/O error")); }
  // Succeeds with no entry: a caller sees an unknown id here, not a failed read.
  R<std::optional<Entry>> get(std::string_view) override { return std::nullopt; }
  R<std::size_t> scrub_expired_history_texts(std::uint32_t, std::uint64_t) override {
    // The throw comes before the error return, so one method can exercise both a caller's
    // exception path and its error-value path.
    if (throws) throw std::runtime_error("database is locked");
    return std::unexpected(E::operation("database is locked"));
  }
  R<std::size_t> bound_texts_to_recent() override { return std::unexpected(E::operation("disk full")); }
  R<std::vector<velto_core::history::UsageSample>> usage_samples() override { return std::vector<velto_core::history::UsageSample>{}; }
  R<std::optional<std::uint64_t>> oldest_inserted_at() override { return std::nullopt; }
};

// A history entry with the texts given.
inline velto_core::history::HistoryEntry history_entry(std::string id, std::uint64_t at,
                                                       std::optional<std::string> raw = "raw",
                                                       std::optional<std::string> cleaned = "clean") {
  // Passing nullopt for a text makes an entry without it; trace fields not set here keep their
  // defaults.
  velto_core::trace::DictationTrace t;
  t.trace_id = std::move(id);
  t.build = "test";
  t.engine = {"unknown", "unknown", "unknown"};
  return velto_core::history::HistoryEntry{std::move(t), std::move(raw), std::move(cleaned), at};
}

}  // namespace velto_app_lib::hotkey::testing
