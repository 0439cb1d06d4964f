#include "velto_base/thread/worker.hpp"

#include "velto_base/logging/log.hpp"

namespace velto_base::thread {

bool WorkerControl::wait_for(std::chrono::nanoseconds timeout) {
  std::unique_lock lock(mutex_);
  wake_.wait_for(lock, timeout, [&] { return stop_ || woken_; });
  woken_ = false;
  return stop_;
}

bool WorkerControl::stop_requested() const {
  std::lock_guard lock(mutex_);
  return stop_;
}

void WorkerControl::wake() {
  {
    std::lock_guard lock(mutex_);
    woken_ = true;
  }
  wake_.notify_all();
}

void WorkerControl::request_stop() {
  {
    std::lock_guard lock(mutex_);
    stop_ = true;
  }
  wake_.notify_all();
}

WorkerHandle& WorkerHandle::operator=(WorkerHandle&& other) noexcept {
  if (this != &other) {
    stop_worker_thread(*this);
    control_ = std::move(other.control_);
    thread_ = std::move(other.thread_);
  }
  return *this;
}

WorkerHandle::~WorkerHandle() { stop_worker_thread(*this); }

std::expected<WorkerHandle, std::string> WorkerHandle::spawn(std::string name,
                                                             std::function<void(WorkerControl&)> body,
                                                             SpawnOptions options) {
  WorkerHandle h;
  h.control_ = std::make_shared<WorkerControl>();
  // The body holds its own share of the control, so a detached worker never outlives it.
  auto t = thread::spawn(
      std::move(name), [control = h.control_, body = std::move(body)] { body(*control); }, options);
  if (!t) return std::unexpected(t.error());
  h.thread_ = std::move(*t);
  return h;
}

void stop_worker_thread(WorkerHandle& handle) {
  if (!handle.control_) return;
  handle.control_->request_stop();
  if (handle.thread_.joinable()) (void)handle.thread_.join();
}

bool stop_worker_thread_within(WorkerHandle& handle, std::chrono::nanoseconds deadline) {
  if (!handle.control_) return true;
  handle.control_->request_stop();
  if (!handle.thread_.joinable()) return true;
  if (handle.thread_.join_for(deadline)) return true;
  logging::warn("velto_base::thread",
                "a worker thread did not stop in time; detaching it so the stop sequence continues",
                {{"thread", handle.thread_.name()}});
  handle.thread_.detach();
  return false;
}

}  // namespace velto_base::thread
