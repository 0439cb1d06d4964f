#pragma once
// The capture ring: device buffers go from the host's real-time callback to the worker
// through two lock-free single-producer single-consumer rings (samples, and one record per
// accepted buffer). The producer side never blocks, allocates, locks or logs.
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "velto_core/capture/live_capture_shared.hpp"

namespace velto_core::capture {

// Parks the worker thread and wakes it without a lock (a futex word).
class Parker {
 public:
  void unpark() noexcept;
  // Returns at once when an unpark came since the last park.
  void park_for(std::chrono::nanoseconds timeout) noexcept;

 private:
  std::atomic<std::uint32_t> token_{0};
};

struct ChunkRecord {
  MonoTime at;
  std::uint64_t start = 0;
  std::uint32_t len = 0;
};

struct RingSignal {
  OverrunCounter overruns;
  std::atomic<bool> waiting{false};
};

namespace detail {
struct Rings;
}

class RingProducer {
 public:
  RingProducer() = default;
  RingProducer(std::shared_ptr<detail::Rings> rings, std::shared_ptr<RingSignal> signal);
  // The worker thread's parker, added before the stream starts.
  void set_worker(std::shared_ptr<Parker> worker) { worker_ = std::move(worker); }

  // The data callback, one variant per accepted sample format.
  void push_f32(const float* data, std::size_t n) noexcept;
  void push_i16(const std::int16_t* data, std::size_t n) noexcept;
  void push_u16(const std::uint16_t* data, std::size_t n) noexcept;
  // Samples the host lost before they reached us: counted and left as a gap in `start`,
  // exactly like a buffer the ring had to drop.
  void push_lost(std::size_t n) noexcept;

 private:
  template <class S, class Convert>
  void push(const S* data, std::size_t n, Convert convert) noexcept;
  void finish() noexcept;

  std::shared_ptr<detail::Rings> rings_;
  std::shared_ptr<RingSignal> signal_;
  std::shared_ptr<Parker> worker_;
  std::uint64_t delivered_ = 0;
  std::uint64_t sample_read_seen_ = 0;
};

class RingConsumer {
 public:
  RingConsumer() = default;
  RingConsumer(std::shared_ptr<detail::Rings> rings, std::shared_ptr<RingSignal> signal);

  // The oldest published chunk: `buf` then holds exactly its samples. Nothing when the ring
  // is empty (the buffer is left as it was) or out of step with itself.
  std::optional<ChunkRecord> read_ring_chunk(std::vector<float>& buf);
  // Published records not yet taken.
  bool has_records() const;
  RingSignal& signal() const { return *signal_; }
  const std::shared_ptr<RingSignal>& signal_ptr() const { return signal_; }

 private:
  std::shared_ptr<detail::Rings> rings_;
  std::shared_ptr<RingSignal> signal_;
  std::uint64_t sample_write_seen_ = 0;
  std::uint64_t record_write_seen_ = 0;
};

struct BuiltRing {
  RingProducer producer;
  RingConsumer consumer;
  std::size_t sample_capacity = 0;
  std::size_t record_capacity = 0;
};

BuiltRing build_ring(std::uint32_t rate, std::uint16_t channels, OverrunCounter overruns);

}  // namespace velto_core::capture
