#include "velto_base/async/runtime.hpp"

#include <fmt/format.h>

namespace velto_base::async {

Runtime::Runtime(std::size_t async_threads, std::size_t blocking_threads)
    : guard_(asio::make_work_guard(io_)), blocking_(blocking_threads == 0 ? 1 : blocking_threads) {
  if (async_threads == 0) async_threads = 1;
  for (std::size_t i = 0; i < async_threads; ++i) {
    auto t = velto_base::thread::spawn("velto-async", [this] { io_.run(); });
    // Without a worker nothing would ever run; a refused thread is a broken process.
    if (!t) throw std::runtime_error(fmt::format("could not start the asynchronous runtime: {}", t.error()));
    workers_.push_back(std::move(*t));
  }
}

Runtime::~Runtime() {
  guard_.reset();
  io_.stop();
  for (auto& w : workers_) {
    if (w.joinable()) (void)w.join();
  }
  // Blocking tasks that never end (orphans) must not hold up the exit.
  blocking_.stop();
  blocking_.join();
}

}  // namespace velto_base::async
