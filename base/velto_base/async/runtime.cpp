#include "velto_base/async/runtime.hpp"

#include "velto_base/async/blocking_pool.hpp"

#include <vector>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/experimental/concurrent_channel.hpp>
#include <asio/post.hpp>
#include <asio/use_future.hpp>
#include <asio/redirect_error.hpp>
#include <asio/execution/context.hpp>
#include <asio/execution_context.hpp>
#include <asio/query.hpp>
#include <asio/this_coro.hpp>
#include <fmt/format.h>

#include "velto_base/logging/log.hpp"
#include "velto_base/sync/mutex.hpp"

namespace velto_base::async {

namespace detail {
using DoneChannel = asio::experimental::concurrent_channel<void(asio::error_code, int)>;

struct BlockingSignal::Waiters {
  velto_base::sync::Mutex mutex;
  std::vector<DoneChannel*> channels VELTO_GUARDED_BY(mutex);
};

class WaitRegistry;

// One wait's channel, listed with its task while the wait lives.
struct BlockingWaiter {
  BlockingWaiter(BlockingSignal& s, const asio::any_io_executor& ex);
  ~BlockingWaiter();
  BlockingWaiter(const BlockingWaiter&) = delete;
  BlockingWaiter& operator=(const BlockingWaiter&) = delete;
  void leave_signal() {
    velto_base::sync::LockGuard lock(signal.waiters_->mutex);
    std::erase(signal.waiters_->channels, &done);
  }
  BlockingSignal& signal;
  DoneChannel done;
  WaitRegistry& registry;  // after the channel: its service is then older than the registry
};

// The waits of one runtime's context. A context shuts its services down newest first, so this
// one before the channels' service: every wait leaves its task's list before the channels drop
// their pending waits, and no task's end reaches them meanwhile or after.
class WaitRegistry final : public asio::execution_context::service {
 public:
  static inline asio::execution_context::id id;
  explicit WaitRegistry(asio::execution_context& context) : asio::execution_context::service(context) {}
  void add(BlockingWaiter* w) {
    velto_base::sync::LockGuard lock(mutex_);
    waits_.push_back(w);
  }
  void remove(BlockingWaiter* w) {
    velto_base::sync::LockGuard lock(mutex_);
    std::erase(waits_, w);
  }

 private:
  void shutdown() override {
    velto_base::sync::LockGuard lock(mutex_);
    for (BlockingWaiter* w : waits_) w->leave_signal();
  }
  velto_base::sync::Mutex mutex_;
  std::vector<BlockingWaiter*> waits_ VELTO_GUARDED_BY(mutex_);
};

BlockingWaiter::BlockingWaiter(BlockingSignal& s, const asio::any_io_executor& ex)
    : signal(s), done(ex, 1), registry(asio::use_service<WaitRegistry>(asio::query(ex, asio::execution::context))) {
  registry.add(this);
  velto_base::sync::LockGuard lock(signal.waiters_->mutex);
  signal.waiters_->channels.push_back(&done);
}

BlockingWaiter::~BlockingWaiter() {
  leave_signal();
  registry.remove(this);
}

BlockingSignal::BlockingSignal() : waiters_(std::make_unique<Waiters>()) {}
BlockingSignal::~BlockingSignal() = default;

void BlockingSignal::finish() {
  velto_base::sync::LockGuard lock(waiters_->mutex);
  ended_.store(true, std::memory_order_release);
  // A channel posts its waiter's resumption; nothing runs here under the lock.
  for (DoneChannel* done : waiters_->channels) done->try_send(asio::error_code{}, 0);
}

Task<void> BlockingSignal::wait(std::shared_ptr<BlockingSignal> signal) {
  // Listed before the end is read: an end after this read sends to the channel.
  BlockingWaiter waiter(*signal, co_await asio::this_coro::executor);
  while (!signal->finished()) {
    asio::error_code ec;
    co_await waiter.done.async_receive(asio::redirect_error(asio::use_awaitable, ec));
  }
}
}  // namespace detail

Runtime::Runtime(std::size_t async_threads, std::size_t blocking_threads)
    : guard_(asio::make_work_guard(io_)), blocking_(std::make_unique<BlockingPool>(blocking_threads)) {
  if (async_threads == 0) async_threads = 1;
  for (std::size_t i = 0; i < async_threads; ++i) {
    auto t = velto_base::thread::spawn("velto-async", [this] { io_.run(); });
    // Without a worker nothing would ever run; a refused thread is a broken process.
    if (!t) throw std::runtime_error(fmt::format("could not start the asynchronous runtime: {}", t.error()));
    workers_.push_back(std::move(*t));
  }
}

void Runtime::detach(Task<void> task) { asio::co_spawn(io_, std::move(task), asio::detached); }

void Runtime::run_to_end(Task<void> task) { asio::co_spawn(io_, std::move(task), asio::use_future).get(); }

Runtime::~Runtime() {
  guard_.reset();
  io_.stop();
  for (auto& w : workers_) {
    if (w.joinable()) (void)w.join();
  }
  // The running blocking tasks end while the io_context still holds their waiters' channels.
  blocking_->stop();
}

asio::any_io_executor Runtime::executor() { return io_.get_executor(); }

BlockingLoad Runtime::blocking_load() const { return blocking_->load(); }

void Runtime::post_blocking(std::move_only_function<void()> job) { blocking_->post(std::move(job)); }

}  // namespace velto_base::async
