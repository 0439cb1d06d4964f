#include "velto_base/async/runtime.hpp"

#include "velto_base/async/blocking_pool.hpp"


#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/experimental/concurrent_channel.hpp>
#include <asio/post.hpp>
#include <asio/use_future.hpp>
#include <asio/redirect_error.hpp>
#include <fmt/format.h>

#include "velto_base/logging/log.hpp"
#include "velto_base/sync/mutex.hpp"

namespace velto_base::async {

namespace detail {
struct BlockingSignal::Channel {
  explicit Channel(const asio::any_io_executor& ex) : done(ex, 1) {}
  asio::experimental::concurrent_channel<void(asio::error_code, int)> done;
};

BlockingSignal::BlockingSignal(const asio::any_io_executor& ex) : channel_(std::make_unique<Channel>(ex)) {}
BlockingSignal::~BlockingSignal() = default;

void BlockingSignal::finish() {
  ended_.store(true, std::memory_order_release);
  channel_->done.try_send(asio::error_code{}, 0);
}

Task<void> BlockingSignal::wait(std::shared_ptr<BlockingSignal> signal) {
  while (!signal->finished()) {
    asio::error_code ec;
    co_await signal->channel_->done.async_receive(asio::redirect_error(asio::use_awaitable, ec));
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
  // The running blocking tasks end first: their ends reach the io_context's channels.
  blocking_->stop();
}

asio::any_io_executor Runtime::executor() { return io_.get_executor(); }

BlockingLoad Runtime::blocking_load() const { return blocking_->load(); }

void Runtime::post_blocking(std::move_only_function<void()> job) { blocking_->post(std::move(job)); }

}  // namespace velto_base::async
