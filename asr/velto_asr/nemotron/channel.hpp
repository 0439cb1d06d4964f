#pragma once
// The engine thread's channels: an unbounded request queue with many senders and one
// receiver, and a one-place reply slot per request.
#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>

namespace velto_asr::nemotron {

template <class T>
class RequestChannel {
 public:
  enum class Status { Ok, Timeout, Closed };

  // False once the channel is closed; the value is dropped then.
  bool send(T value) {
    std::lock_guard lock(mutex_);
    if (closed_) return false;
    queue_.push_back(std::move(value));
    ready_.notify_one();
    return true;
  }

  // The senders' side is gone: what is queued can still be received.
  void close() {
    std::lock_guard lock(mutex_);
    closed_ = true;
    ready_.notify_all();
  }

  // The receiver is gone: refuse new values and drop the queued ones.
  void close_and_drop() {
    std::deque<T> dropped;
    {
      std::lock_guard lock(mutex_);
      closed_ = true;
      dropped.swap(queue_);
    }
    ready_.notify_all();
  }

  // Waits for the next value; empty once the channel is closed and drained.
  std::optional<T> recv() {
    std::unique_lock lock(mutex_);
    ready_.wait(lock, [&] { return !queue_.empty() || closed_; });
    return pop(lock);
  }

  // Waits until `deadline` at most; a deadline in the past only takes what is waiting.
  Status recv_until(std::chrono::steady_clock::time_point deadline, std::optional<T>& out) {
    std::unique_lock lock(mutex_);
    ready_.wait_until(lock, deadline, [&] { return !queue_.empty() || closed_; });
    if (!queue_.empty()) {
      out = pop(lock);
      return Status::Ok;
    }
    return closed_ ? Status::Closed : Status::Timeout;
  }

 private:
  std::optional<T> pop(std::unique_lock<std::mutex>&) {
    if (queue_.empty()) return std::nullopt;
    T value = std::move(queue_.front());
    queue_.pop_front();
    return value;
  }

  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<T> queue_;
  bool closed_ = false;
};

namespace detail {
template <class T>
struct ReplySlot {
  std::mutex mutex;
  std::condition_variable ready;
  std::optional<T> value;
  bool sender_gone = false;
  bool receiver_gone = false;
};
}  // namespace detail

template <class T>
class ReplySender {
 public:
  explicit ReplySender(std::shared_ptr<detail::ReplySlot<T>> slot) : slot_(std::move(slot)) {}
  ReplySender(ReplySender&&) noexcept = default;
  ReplySender& operator=(ReplySender&& other) noexcept {
    if (this != &other) {
      finish();
      slot_ = std::move(other.slot_);
    }
    return *this;
  }
  ~ReplySender() { finish(); }

  // False when the receiving end is gone; the reply is dropped then.
  bool send(T value) {
    if (!slot_) return false;
    std::lock_guard lock(slot_->mutex);
    if (slot_->receiver_gone) return false;
    slot_->value = std::move(value);
    slot_->ready.notify_all();
    return true;
  }

 private:
  void finish() {
    if (!slot_) return;
    {
      std::lock_guard lock(slot_->mutex);
      slot_->sender_gone = true;
    }
    slot_->ready.notify_all();
    slot_.reset();
  }
  std::shared_ptr<detail::ReplySlot<T>> slot_;
};

template <class T>
class ReplyReceiver {
 public:
  explicit ReplyReceiver(std::shared_ptr<detail::ReplySlot<T>> slot) : slot_(std::move(slot)) {}
  ReplyReceiver(ReplyReceiver&&) noexcept = default;
  ReplyReceiver& operator=(ReplyReceiver&&) noexcept = default;
  ~ReplyReceiver() {
    if (!slot_) return;
    std::lock_guard lock(slot_->mutex);
    slot_->receiver_gone = true;
  }

  // The reply, or empty when the sender went away without one.
  std::optional<T> wait() {
    std::unique_lock lock(slot_->mutex);
    slot_->ready.wait(lock, [&] { return slot_->value.has_value() || slot_->sender_gone; });
    return std::move(slot_->value);
  }

 private:
  std::shared_ptr<detail::ReplySlot<T>> slot_;
};

template <class T>
std::pair<ReplySender<T>, ReplyReceiver<T>> reply_channel() {
  auto slot = std::make_shared<detail::ReplySlot<T>>();
  return {ReplySender<T>(slot), ReplyReceiver<T>(slot)};
}

}  // namespace velto_asr::nemotron
