#include "velto_base/async/runtime.hpp"

#include <condition_variable>
#include <deque>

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

// The blocking threads. A thread is started when a job arrives and none is idle, up to the
// bound; an idle thread ends after kIdleLimit. The threads are detached and share the pool's
// state, so the pool's end waits for the running jobs through a count rather than joins.
class Runtime::BlockingPool : public std::enable_shared_from_this<BlockingPool> {
 public:
  explicit BlockingPool(std::size_t max_threads) : max_threads_(max_threads == 0 ? 1 : max_threads) {}

  void post(std::move_only_function<void()> job) {
    bool start = false;
    {
      velto_base::sync::LockGuard lock(mu_);
      if (stopping_) return;
      queue_.push_back(std::move(job));
      if (idle_ >= queue_.size() || threads_ >= max_threads_) {
        ready_.notify_one();
        return;
      }
      ++threads_;
      start = true;
    }
    if (start) start_thread();
  }

  // Drops the jobs that have not started and waits for the running ones to end.
  void stop() {
    velto_base::sync::UniqueLock lock(mu_);
    stopping_ = true;
    queue_.clear();
    ready_.notify_all();
    gone_.wait(lock.native(), [this]() VELTO_REQUIRES(mu_) { return threads_ == 0; });
  }

 private:
  static constexpr std::chrono::seconds kIdleLimit{10};

  void start_thread() {
    auto t = velto_base::thread::spawn("velto-blocking", [self = shared_from_this()] { self->serve(); });
    if (t) {
      t->detach();
      return;
    }
    velto_base::sync::LockGuard lock(mu_);
    --threads_;
    gone_.notify_all();
    // A queued job still runs once a thread of the pool is free.
    velto_base::logging::error("velto_base::async", "could not start a blocking thread",
                               {{"err", t.error()}, {"threads", threads_}});
  }

  void serve() {
    velto_base::sync::UniqueLock lock(mu_);
    for (;;) {
      ++idle_;
      const bool woken = ready_.wait_for(lock.native(), kIdleLimit, [this]() VELTO_REQUIRES(mu_) { return stopping_ || !queue_.empty(); });
      --idle_;
      if (stopping_ || !woken) break;
      auto job = std::move(queue_.front());
      queue_.pop_front();
      lock.unlock();
      job();
      job = nullptr;
      lock.lock();
    }
    --threads_;
    gone_.notify_all();
  }

  const std::size_t max_threads_;
  velto_base::sync::Mutex mu_;
  std::condition_variable ready_;
  std::condition_variable gone_;
  std::deque<std::move_only_function<void()>> queue_ VELTO_GUARDED_BY(mu_);
  std::size_t threads_ VELTO_GUARDED_BY(mu_) = 0;
  std::size_t idle_ VELTO_GUARDED_BY(mu_) = 0;
  bool stopping_ VELTO_GUARDED_BY(mu_) = false;
};

Runtime::Runtime(std::size_t async_threads, std::size_t blocking_threads)
    : guard_(asio::make_work_guard(io_)), blocking_(std::make_shared<BlockingPool>(blocking_threads)) {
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

void Runtime::post_blocking(std::move_only_function<void()> job) { blocking_->post(std::move(job)); }

}  // namespace velto_base::async
