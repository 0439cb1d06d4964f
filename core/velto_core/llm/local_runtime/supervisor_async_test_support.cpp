// The waits the tests start on the asynchronous runtime, apart from the rest of their support:
// spawning a coroutine is the costliest template to compile. The results reach their futures
// through a plain handler: asio::use_future would compile its whole completion machinery again.
#include "velto_core/llm/local_runtime/supervisor_async_test_support.hpp"

#include <exception>
#include <utility>

#include <asio/bind_cancellation_slot.hpp>
#include <asio/cancellation_signal.hpp>
#include <asio/co_spawn.hpp>
#include <asio/post.hpp>
#include <asio/strand.hpp>

#include "velto_base/async/runtime.hpp"

namespace velto_core::llm::local_runtime::testing {
namespace {

// Completes `promise` with what the wait returned, or with what it threw (a cancelled wait
// throws std::system_error).
template <class T>
auto fulfil(std::shared_ptr<std::promise<T>> promise) {
  return [promise = std::move(promise)](std::exception_ptr error, T value) {
    if (error) {
      promise->set_exception(error);
    } else {
      promise->set_value(std::move(value));
    }
  };
}

template <class T, class Executor>
std::future<T> spawn_with_future(const Executor& ex, velto_base::async::Task<T> wait, asio::cancellation_slot slot = {}) {
  auto promise = std::make_shared<std::promise<T>>();
  auto result = promise->get_future();
  asio::co_spawn(ex, std::move(wait), asio::bind_cancellation_slot(slot, fulfil(std::move(promise))));
  return result;
}

}  // namespace

std::future<Waited<lr::SidecarEndpoint>> spawn_wait(velto_base::async::Runtime& async,
                                                    velto_base::async::Task<Waited<lr::SidecarEndpoint>> wait) {
  return spawn_with_future(async.executor(), std::move(wait));
}

std::future<Waited<void>> spawn_wait(velto_base::async::Runtime& async, velto_base::async::Task<Waited<void>> wait) {
  return spawn_with_future(async.executor(), std::move(wait));
}

struct CancellableWait::Strand {
  explicit Strand(const asio::any_io_executor& ex) : strand(asio::make_strand(ex)) {}
  asio::strand<asio::any_io_executor> strand;
  asio::cancellation_signal signal;
};

CancellableWait::CancellableWait(velto_base::async::Runtime& async,
                                 velto_base::async::Task<Waited<lr::SidecarEndpoint>> wait)
    : strand_(std::make_unique<Strand>(async.executor())),
      result_(spawn_with_future(strand_->strand, std::move(wait), strand_->signal.slot())) {}

CancellableWait::~CancellableWait() = default;

void CancellableWait::cancel() {
  asio::post(strand_->strand, [s = strand_.get()] { s->signal.emit(asio::cancellation_type::terminal); });
}

}  // namespace velto_core::llm::local_runtime::testing
