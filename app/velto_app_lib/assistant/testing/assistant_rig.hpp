#pragma once
// For tests and benchmarks of the assistant connection: a host over a meeting store of made-up
// meetings, with switches for the two settings and a record of the usage signals.
#include <atomic>
#include <cstddef>
#include <filesystem>
#include <memory>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "velto_app_lib/assistant/tools.hpp"
#include "velto_core/meeting/store/database.hpp"

namespace velto_app_lib::assistant::testing {

// A canonical ULID that sorts by n.
std::string meeting_id(std::size_t n);

struct SampleStore {
  std::size_t meetings = 3;
  std::size_t paragraphs = 4;   // utterances a meeting, one paragraph each
  std::size_t words = 12;       // words an utterance
  std::size_t projects = 2;     // meeting i is in project "Project <i % projects>", none for i % 3 == 2
};

// A store in `folder` holding the sample's meetings; meeting i starts at i minutes past an hour.
std::shared_ptr<velto_core::meeting::store::MeetingDatabase> sample_store(const std::filesystem::path& folder, const SampleStore& sample);

class FakeHost final : public AssistantHost {
 public:
  explicit FakeHost(velto_core::meeting::store::MeetingStoreHandle store) : store_(std::move(store)) {}

  bool access_enabled() override { return access.load(); }
  bool transcripts_shared() override { return shared.load(); }
  std::expected<velto_core::meeting::store::MeetingStoreHandle, std::string> meeting_store() override {
    if (!store_) return std::unexpected(std::string("no store"));
    return store_;
  }
  std::string user_name() override {
    std::lock_guard lock(mutex);
    return name;
  }
  void record_tool_call(const AssistantToolCall& call) override {
    {
      std::lock_guard lock(mutex);
      calls.push_back(call);
    }
    called.notify_all();
  }
  // Waits until the connections' threads have finished `n` calls in all.
  void wait_for_calls(std::size_t n) {
    std::unique_lock lock(mutex);
    called.wait(lock, [&] { return calls.size() >= n; });
  }
  std::size_t calls_seen() {
    std::lock_guard lock(mutex);
    return calls.size();
  }

  std::atomic<bool> access{true};
  std::atomic<bool> shared{true};
  std::mutex mutex;
  std::condition_variable called;
  std::vector<AssistantToolCall> calls;  // guarded by mutex
  std::string name = "Me";               // guarded by mutex

 private:
  velto_core::meeting::store::MeetingStoreHandle store_;
};

}  // namespace velto_app_lib::assistant::testing
