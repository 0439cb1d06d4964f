#pragma once
// Small multi-producer channels for hand-offs between threads: bounded or unbounded, with a
// non-blocking offer that tells full from closed, a blocking send for bounded back-pressure,
// and receives with a deadline. A channel closes for senders when every receiver is gone
// and for the receiver when every sender is gone.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "velto_base/sync/mutex.hpp"

namespace velto_base::thread {

// Shared count of items a hand-off dropped because its consumer had not read them.
using DropCounter = std::shared_ptr<std::atomic<std::uint64_t>>;
inline DropCounter new_drop_counter() { return std::make_shared<std::atomic<std::uint64_t>>(0); }

enum class TrySend { Sent, Full, Closed };
enum class RecvStatus { Value, Timeout, Closed };

namespace detail {
template <class T>
struct ChannelState {
  sync::Mutex mu;
  std::condition_variable readable;
  std::condition_variable writable;
  std::deque<T> queue VELTO_GUARDED_BY(mu);
  std::size_t capacity = 0;  // 0: unbounded; set before the channel is shared
  std::size_t senders VELTO_GUARDED_BY(mu) = 0;
  bool receiver_alive VELTO_GUARDED_BY(mu) = true;
  std::uint64_t taken VELTO_GUARDED_BY(mu) = 0;  // items the receiver has taken so far
};
}  // namespace detail

template <class T>
class Sender {
 public:
  Sender() = default;
  explicit Sender(std::shared_ptr<detail::ChannelState<T>> s) : s_(std::move(s)) {
    if (!s_) return;
    sync::LockGuard lock(s_->mu);
    ++s_->senders;
  }
  Sender(const Sender& o) : Sender(o.s_) {}
  Sender(Sender&& o) noexcept : s_(std::move(o.s_)) {}
  Sender& operator=(Sender o) noexcept {
    std::swap(s_, o.s_);
    return *this;
  }
  ~Sender() { release(); }

  explicit operator bool() const { return s_ != nullptr; }

  TrySend try_send(T value) { return offer(value); }
  // The same offer, but the value stays with the caller unless it was sent: a sender that
  // keeps an ordered queue retries the same item later.
  TrySend offer(T& value) {
    if (!s_) return TrySend::Closed;
    sync::LockGuard lock(s_->mu);
    if (!s_->receiver_alive) return TrySend::Closed;
    if (s_->capacity != 0 && s_->queue.size() >= s_->capacity) return TrySend::Full;
    s_->queue.push_back(std::move(value));
    s_->readable.notify_one();
    return TrySend::Sent;
  }
  // Waits up to `wait` until a bounded channel has room (or its receiver is gone), woken by the
  // receiver taking an item: for a sender that keeps its own queue and offers again.
  template <class Rep, class Period>
  void wait_for_room(std::chrono::duration<Rep, Period> wait) {
    if (!s_) return;
    sync::UniqueLock lock(s_->mu);
    s_->writable.wait_for(lock.native(), wait, [&]() VELTO_REQUIRES(s_->mu) {
      return !s_->receiver_alive || s_->capacity == 0 || s_->queue.size() < s_->capacity;
    });
  }
  // Waits while a bounded channel is full; false when the receiver is gone.
  bool send(T value) {
    if (!s_) return false;
    sync::UniqueLock lock(s_->mu);
    s_->writable.wait(lock.native(), [&]() VELTO_REQUIRES(s_->mu) {
      return !s_->receiver_alive || s_->capacity == 0 || s_->queue.size() < s_->capacity;
    });
    if (!s_->receiver_alive) return false;
    s_->queue.push_back(std::move(value));
    s_->readable.notify_one();
    return true;
  }
  // How many items the receiver has taken so far: a sender that watches it sees whether its
  // receiver is still reading, whatever the channel holds.
  std::uint64_t taken() const {
    if (!s_) return 0;
    sync::LockGuard lock(s_->mu);
    return s_->taken;
  }
  void release() {
    if (!s_) return;
    {
      sync::LockGuard lock(s_->mu);
      if (--s_->senders == 0) s_->readable.notify_all();
    }
    s_.reset();
  }

 private:
  std::shared_ptr<detail::ChannelState<T>> s_;
};

template <class T>
class Receiver {
 public:
  Receiver() = default;
  explicit Receiver(std::shared_ptr<detail::ChannelState<T>> s) : s_(std::move(s)) {}
  Receiver(Receiver&& o) noexcept : s_(std::move(o.s_)) {}
  Receiver& operator=(Receiver&& o) noexcept {
    if (this != &o) {
      release();
      s_ = std::move(o.s_);
    }
    return *this;
  }
  Receiver(const Receiver&) = delete;
  Receiver& operator=(const Receiver&) = delete;
  ~Receiver() { release(); }

  explicit operator bool() const { return s_ != nullptr; }

  std::optional<T> try_recv() {
    if (!s_) return std::nullopt;
    sync::LockGuard lock(s_->mu);
    return pop();
  }
  // Waits until a value arrives, every sender is gone, or the deadline passes.
  RecvStatus recv_until(std::chrono::steady_clock::time_point deadline, T& out) {
    if (!s_) return RecvStatus::Closed;
    sync::UniqueLock lock(s_->mu);
    for (;;) {
      if (auto v = pop()) {
        out = std::move(*v);
        return RecvStatus::Value;
      }
      if (s_->senders == 0) return RecvStatus::Closed;
      // A deadline already past only looks: waiting on it would still cost a system call.
      if (deadline <= std::chrono::steady_clock::now()) return RecvStatus::Timeout;
      if (lock.wait_until(s_->readable, deadline) == std::cv_status::timeout) {
        if (auto v = pop()) {
          out = std::move(*v);
          return RecvStatus::Value;
        }
        return s_->senders == 0 ? RecvStatus::Closed : RecvStatus::Timeout;
      }
    }
  }
  // Waits without a deadline.
  std::optional<T> recv() {
    if (!s_) return std::nullopt;
    sync::UniqueLock lock(s_->mu);
    s_->readable.wait(lock.native(), [&]() VELTO_REQUIRES(s_->mu) { return !s_->queue.empty() || s_->senders == 0; });
    return pop();
  }
  std::size_t size() const {
    sync::LockGuard lock(s_->mu);
    return s_->queue.size();
  }
  void release() {
    if (!s_) return;
    {
      sync::LockGuard lock(s_->mu);
      s_->receiver_alive = false;
      s_->queue.clear();
      s_->writable.notify_all();
    }
    s_.reset();
  }

 private:
  std::optional<T> pop() VELTO_REQUIRES(s_->mu) {
    if (s_->queue.empty()) return std::nullopt;
    T v = std::move(s_->queue.front());
    s_->queue.pop_front();
    ++s_->taken;
    s_->writable.notify_one();
    return v;
  }
  std::shared_ptr<detail::ChannelState<T>> s_;
};

// capacity 0 makes an unbounded channel.
template <class T>
std::pair<Sender<T>, Receiver<T>> make_channel(std::size_t capacity = 0) {
  auto s = std::make_shared<detail::ChannelState<T>>();
  s->capacity = capacity;
  return {Sender<T>(s), Receiver<T>(s)};
}

// Waits on a one-result channel until `now + wait`, or without a deadline when that overflows.
template <class T>
RecvStatus recv_within(Receiver<T>& rx, std::chrono::nanoseconds wait, T& out) {
  const auto now = std::chrono::steady_clock::now();
  if (wait > std::chrono::steady_clock::time_point::max() - now) {
    auto v = rx.recv();
    if (!v) return RecvStatus::Closed;
    out = std::move(*v);
    return RecvStatus::Value;
  }
  return rx.recv_until(now + wait, out);
}

}  // namespace velto_base::thread
