#pragma once
// For tests only: waits started on the asynchronous runtime's workers, their results in
// futures; compiled once, in supervisor_async_test_support.cpp, which needs no more than this.
#include <expected>
#include <future>
#include <memory>

#include "velto_base/async/task.hpp"
#include "velto_core/llm/local_runtime/runtime_error.hpp"
#include "velto_core/llm/local_runtime/start_cell.hpp"

namespace velto_base::async {
class Runtime;
}

namespace velto_core::llm::local_runtime::testing {

namespace lr = velto_core::llm::local_runtime;

// What a wait of the local runtime returns.
template <class T>
using Waited = std::expected<T, lr::LocalRuntimeError>;
std::future<Waited<lr::SidecarEndpoint>> spawn_wait(velto_base::async::Runtime& async,
                                                    velto_base::async::Task<Waited<lr::SidecarEndpoint>> wait);
std::future<Waited<void>> spawn_wait(velto_base::async::Runtime& async, velto_base::async::Task<Waited<void>> wait);

// A wait started on a strand of its own; cancel() emits the cancellation on that strand, as
// cancellation asks. A cancelled wait's future throws std::system_error.
class CancellableWait {
 public:
  CancellableWait(velto_base::async::Runtime& async, velto_base::async::Task<Waited<lr::SidecarEndpoint>> wait);
  ~CancellableWait();
  CancellableWait(const CancellableWait&) = delete;
  CancellableWait& operator=(const CancellableWait&) = delete;

  void cancel();
  std::future<Waited<lr::SidecarEndpoint>>& result() { return result_; }

 private:
  struct Strand;
  std::unique_ptr<Strand> strand_;
  std::future<Waited<lr::SidecarEndpoint>> result_;
};

}  // namespace velto_core::llm::local_runtime::testing
