/*
 * Carries audio from a callback thread to a worker thread, and parks and wakes that worker through
 * a futex. push writes the samples, publishes their position and then publishes a record;
 * read_ring_chunk goes by the records, so a visible record means its samples are visible too.
 * Buffers that don't fit are refused whole and counted, and the gap shows in the next record's
 * start. The worker raises RingSignal::waiting when it wants to be woken, and the producer's
 * finish takes the flag down and unparks it.
 */
#include "velto_core/capture/realtime.hpp"

#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <ctime>
#include <limits>

#include "velto_base/logging/log.hpp"

namespace velto_core::capture {
namespace detail {

// Positions only grow; index = position % capacity. Each is written by one side only.
struct Rings {
  std::unique_ptr<float[]> samples;
  std::size_t sample_cap = 0;
  std::unique_ptr<ChunkRecord[]> records;
  std::size_t record_cap = 0;
  // Each position has its own 64-byte block, so that one thread's stores don't keep invalidating
  // the cache line the other thread is working on.
  alignas(64) std::atomic<std::uint64_t> sample_write{0};
  alignas(64) std::atomic<std::uint64_t> sample_read{0};
  alignas(64) std::atomic<std::uint64_t> record_write{0};
  alignas(64) std::atomic<std::uint64_t> record_read{0};
};

}  // namespace detail

void Parker::unpark() noexcept {
  // Only the change from 0 to 1 makes the system call. Further unparks before the next park find a
  // 1 and merge into the same token.
  if (token_.exchange(1, std::memory_order_release) == 0) {
    ::syscall(SYS_futex, reinterpret_cast<std::uint32_t*>(&token_), FUTEX_WAKE_PRIVATE, 1, nullptr, nullptr, 0);
  }
}

// The kernel sleeps only if the word is still 0, so an unpark that lands between the exchange and
// the call ends the wait at once. The wait can also end by timeout or by a signal, and the caller
// isn't told which, so it must check its own condition again.
void Parker::park_for(std::chrono::nanoseconds timeout) noexcept {
  if (token_.exchange(0, std::memory_order_acquire) == 1) return;
  // A negative timeout becomes zero, as the kernel refuses a negative timespec. 1.5 s splits into
  // 1 second and 500,000,000 ns.
  const auto ns = std::max<std::int64_t>(0, timeout.count());
  timespec ts{static_cast<time_t>(ns / 1'000'000'000), static_cast<long>(ns % 1'000'000'000)};
  ::syscall(SYS_futex, reinterpret_cast<std::uint32_t*>(&token_), FUTEX_WAIT_PRIVATE, 0, &ts, nullptr, 0);
  token_.store(0, std::memory_order_relaxed);
}

RingProducer::RingProducer(std::shared_ptr<detail::Rings> rings, std::shared_ptr<RingSignal> signal)
    : rings_(std::move(rings)), signal_(std::move(signal)) {}

template <class S, class Convert>
void RingProducer::push(const S* data, std::size_t n, Convert convert) noexcept {
  // Taken before any other work, so the time stamp doesn't include the copy.
  const auto at = std::chrono::steady_clock::now();
  if (n == 0) return;
  const std::uint64_t start = delivered_;
  // Counts the samples before it is known whether they fit, which is what leaves the gap: after
  // 4000 accepted and 200 refused samples, the next start is 4200. The sum stops at the maximum
  // instead of wrapping.
  delivered_ = (std::numeric_limits<std::uint64_t>::max() - delivered_ < n) ? std::numeric_limits<std::uint64_t>::max()
                                                                             : delivered_ + n;
  auto& r = *rings_;
  const std::uint64_t rec_w = r.record_write.load(std::memory_order_relaxed);
  // Pairs with the consumer's release store, so a slot counts as free after the consumer has
  // finished copying its record.
  const std::uint64_t rec_r = r.record_read.load(std::memory_order_acquire);
  const std::uint64_t s_w = r.sample_write.load(std::memory_order_relaxed);
  auto free_after = [&](std::uint64_t read_pos) -> std::uint64_t {
    // The read position may be an old one. That can make the free room look too small but not too
    // large, so a stale value can't cause unread samples to be overwritten.
    const std::uint64_t used = s_w - read_pos;
    return used >= r.sample_cap ? 0 : r.sample_cap - used;
  };
  bool refused = n > std::numeric_limits<std::uint32_t>::max() || rec_w - rec_r >= r.record_cap;
  // The consumer's position is loaded again only when the remembered one shows too little room,
  // which keeps most calls off the other thread's cache line.
  if (!refused && free_after(sample_read_seen_) < n) {
    sample_read_seen_ = r.sample_read.load(std::memory_order_acquire);
    refused = free_after(sample_read_seen_) < n;
  }
  if (refused) {
    signal_->overruns->fetch_add(1, std::memory_order_relaxed);
  } else {
    const std::size_t idx = static_cast<std::size_t>(s_w % r.sample_cap);
    // With a capacity of 4096, a write at 4000 and n = 200, the first loop fills 96 slots up to
    // the end and the second puts 104 at the front.
    const std::size_t first = std::min(n, r.sample_cap - idx);
    for (std::size_t i = 0; i < first; ++i) r.samples[idx + i] = convert(data[i]);
    for (std::size_t i = first; i < n; ++i) r.samples[i - first] = convert(data[i]);
    r.sample_write.store(s_w + n, std::memory_order_release);
    r.records[static_cast<std::size_t>(rec_w % r.record_cap)] = ChunkRecord{at, start, static_cast<std::uint32_t>(n)};
    // Must be the last store: it makes the record visible, and both the record and its samples
    // have to be complete by then.
    r.record_write.store(rec_w + 1, std::memory_order_release);
  }
  finish();
}

void RingProducer::finish() noexcept {
  // The exchange clears the flag, so one raising of it leads to at most one unpark. This runs for
  // refused buffers too, since a full ring is when the worker is needed.
  if (signal_->waiting.exchange(false, std::memory_order_acq_rel) && worker_) worker_->unpark();
}

void RingProducer::push_f32(const float* data, std::size_t n) noexcept {
  push(data, n, [](float v) { return v; });
}
void RingProducer::push_i16(const std::int16_t* data, std::size_t n) noexcept {
  push(data, n, [](std::int16_t v) { return static_cast<float>(v) / 32768.0f; });
}
// Unsigned samples have their silence at 32768, so that is taken off first: 0 becomes -1.0 and
// 32768 becomes 0.0.
void RingProducer::push_u16(const std::uint16_t* data, std::size_t n) noexcept {
  push(data, n, [](std::uint16_t v) { return (static_cast<float>(v) - 32768.0f) / 32768.0f; });
}

// Counts one overrun per call, whatever n is, and touches neither ring; the loss is seen in the
// start of the next accepted chunk.
void RingProducer::push_lost(std::size_t n) noexcept {
  if (n == 0) return;
  delivered_ = (std::numeric_limits<std::uint64_t>::max() - delivered_ < n) ? std::numeric_limits<std::uint64_t>::max()
                                                                             : delivered_ + n;
  signal_->overruns->fetch_add(1, std::memory_order_relaxed);
  finish();
}

RingConsumer::RingConsumer(std::shared_ptr<detail::Rings> rings, std::shared_ptr<RingSignal> signal)
    : rings_(std::move(rings)), signal_(std::move(signal)) {}

bool RingConsumer::has_records() const {
  // Loads the shared position and not the remembered one, which may be behind. A worker can
  // therefore use this for its last look before parking.
  return rings_->record_write.load(std::memory_order_acquire) != rings_->record_read.load(std::memory_order_relaxed);
}

std::optional<ChunkRecord> RingConsumer::read_ring_chunk(std::vector<float>& buf) {
  auto& r = *rings_;
  const std::uint64_t rec_r = r.record_read.load(std::memory_order_relaxed);
  // The shared write position is loaded when the records already known have been used up, so a
  // backlog is read without going back to the producer's cache line.
  if (record_write_seen_ == rec_r) {
    record_write_seen_ = r.record_write.load(std::memory_order_acquire);
    if (record_write_seen_ == rec_r) return std::nullopt;
  }
  const ChunkRecord rec = r.records[static_cast<std::size_t>(rec_r % r.record_cap)];
  const std::uint64_t s_r = r.sample_read.load(std::memory_order_relaxed);
  if (sample_write_seen_ < s_r + rec.len) {
    sample_write_seen_ = r.sample_write.load(std::memory_order_acquire);
    if (sample_write_seen_ < s_r + rec.len) {
      velto_base::logging::error("velto_core::capture", "capture ring desync: a published chunk length outran its samples");
      return std::nullopt;
    }
  }
  buf.resize(rec.len);
  const std::size_t idx = static_cast<std::size_t>(s_r % r.sample_cap);
  const std::size_t first = std::min<std::size_t>(rec.len, r.sample_cap - idx);
  std::memcpy(buf.data(), r.samples.get() + idx, first * sizeof(float));
  if (first < rec.len) std::memcpy(buf.data() + first, r.samples.get(), (rec.len - first) * sizeof(float));
  // Released after the copy: from here on the producer may overwrite these samples. The record's
  // slot is given back in the same way, after rec was copied out.
  r.sample_read.store(s_r + rec.len, std::memory_order_release);
  r.record_read.store(rec_r + 1, std::memory_order_release);
  return rec;
}

BuiltRing build_ring(std::uint32_t rate, std::uint16_t channels, OverrunCounter overruns) {
  const std::size_t ch = channels == 0 ? 1 : channels;
  // Half a second of audio, but at least 4096 samples. Zero channels count as one, which also
  // keeps the division below valid.
  const std::size_t sample_cap = std::max<std::size_t>(static_cast<std::size_t>(rate) * ch / 2, 4096);
  // One record for every 8 frames: 48000 samples of stereo give 48000 / 2 / 8 = 3000. The upper
  // limit takes effect at high rates, such as 768 kHz mono, where 48000 becomes 16384.
  const std::size_t record_cap = std::clamp<std::size_t>(sample_cap / ch / 8, 512, 16384);
  auto rings = std::make_shared<detail::Rings>();
  rings->samples = std::make_unique<float[]>(sample_cap);
  rings->sample_cap = sample_cap;
  rings->records = std::make_unique<ChunkRecord[]>(record_cap);
  rings->record_cap = record_cap;
  auto signal = std::make_shared<RingSignal>();
  // A null counter is replaced by a fresh one, because the producer increments it without
  // checking.
  signal->overruns = overruns ? std::move(overruns) : new_counter();
  BuiltRing b;
  b.producer = RingProducer(rings, signal);
  b.consumer = RingConsumer(rings, signal);
  b.sample_capacity = sample_cap;
  b.record_capacity = record_cap;
  return b;
}

}  // namespace velto_core::capture
