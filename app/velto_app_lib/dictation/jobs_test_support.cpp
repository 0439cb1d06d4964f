#include "velto_app_lib/dictation/jobs_test_support.hpp"

#include <functional>
#include <stdexcept>

#include "velto_core/asr/fake_engine_test_support.hpp"

namespace velto_app_lib::dictation::testing {

FakeLoader::FakeLoader() : log(std::make_shared<velto_core::asr::testing::FakeEngineLog>()) {}

velto_asr::EngineLoader FakeLoader::loader() const {
  using Result = std::expected<std::unique_ptr<velto_asr::AsrEngine>, velto_asr::AsrError>;
  // Captures copies of the shared pointers, so a test can flip `fail` or read `loads` after
  // handing the loader over, even if the FakeLoader itself is gone.
  return std::make_shared<const std::function<Result(std::string_view)>>(
      [log = log, loads = loads, fail = fail](std::string_view id) -> Result {
        // Recorded before the failure check, so refused loads are counted too.
        loads->emplace_back(id);
        if (fail->load()) return std::unexpected(velto_asr::AsrError::not_found("no such model"));
        return std::make_unique<velto_core::asr::testing::FakeEngine>(std::string(id), log);
      });
}

BrokenStore::R<void> BrokenStore::insert(Entry) { return std::unexpected(E::operation("disk I/O error")); }
// Succeeds, so a caller that asks for a timestamp first still gets as far as the failing insert.
BrokenStore::R<std::uint64_t> BrokenStore::next_trace_timestamp() { return 1; }
BrokenStore::R<std::vector<BrokenStore::Entry>> BrokenStore::recent(std::size_t) {
  return std::unexpected(E::operation("disk I/O error"));
}
// Answers "no such entry", which is a success and not a store error.
BrokenStore::R<std::optional<BrokenStore::Entry>> BrokenStore::get(std::string_view) { return std::nullopt; }
BrokenStore::R<std::size_t> BrokenStore::scrub_expired_history_texts(std::uint32_t, std::uint64_t) {
  // Lets one method show both kinds of failure: an exception when `throws` is set, otherwise an
  // error value.
  if (throws) throw std::runtime_error("database is locked");
  return std::unexpected(E::operation("database is locked"));
}
BrokenStore::R<std::size_t> BrokenStore::bound_texts_to_recent() { return std::unexpected(E::operation("disk full")); }
BrokenStore::R<std::vector<velto_core::history::UsageSample>> BrokenStore::usage_samples() {
  return std::vector<velto_core::history::UsageSample>{};
}
BrokenStore::R<std::optional<std::uint64_t>> BrokenStore::oldest_inserted_at() { return std::nullopt; }

// Only the id, the time and the two texts vary; passing nullopt gives an entry without that text.
velto_core::history::HistoryEntry history_entry(std::string id, std::uint64_t at, std::optional<std::string> raw,
                                                std::optional<std::string> cleaned) {
  velto_core::trace::DictationTrace t;
  t.trace_id = std::move(id);
  t.build = "test";
  t.engine = {"unknown", "unknown", "unknown"};
  return velto_core::history::HistoryEntry{std::move(t), std::move(raw), std::move(cleaned), at};
}

}  // namespace velto_app_lib::dictation::testing
