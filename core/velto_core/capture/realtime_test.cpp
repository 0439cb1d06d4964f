/*
 * Tests the capture ring's sizes, sample conversion, loss accounting and threading, and shows that
 * the producer's calls don't allocate or log. Most tests drive both ends from one thread, so fill
 * levels and counts are exact; one runs a real producer thread against a parking reader. The
 * global new and delete are replaced for the whole program, but they count only while a thread has
 * armed its own flag.
 */
#include "velto_core/capture/realtime.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <thread>

#include "velto_base/logging/log.hpp"

// Counts allocations made by the calling thread while armed: shows that the data callback
// path allocates nothing. The replacements pair malloc with free, which g++ 12 misreads once
// they are inlined into a delete expression.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
namespace {
// Per thread, so allocations made by other threads don't disturb the count.
thread_local bool g_count_allocs = false;
thread_local std::size_t g_allocs = 0;
}  // namespace
void* operator new(std::size_t n) {
  if (g_count_allocs) ++g_allocs;
  // malloc(0) may return null, while operator new must return a usable pointer, so a request for
  // zero bytes asks for one.
  if (void* p = std::malloc(n == 0 ? 1 : n)) return p;
  throw std::bad_alloc();
}
void* operator new(std::size_t n, const std::nothrow_t&) noexcept {
  if (g_count_allocs) ++g_allocs;
  return std::malloc(n == 0 ? 1 : n);
}
// The array forms go through the single-object forms, so each allocation is counted once.
void* operator new[](std::size_t n) { return ::operator new(n); }
void* operator new[](std::size_t n, const std::nothrow_t& tag) noexcept { return ::operator new(n, tag); }
// Every unaligned form is replaced, so no allocation made by the sanitizer's own forms
// reaches these frees.
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }

namespace velto_core::capture {
namespace {

// The cases reach each limit: 8000 Hz mono would give 4000 samples and is raised to 4096, zero
// channels are sized as mono, and 768 kHz would give 48000 records and is held at 16384.
TEST(CaptureRing, Capacities) {
  struct Case {
    std::uint32_t rate;
    std::uint16_t channels;
    std::size_t samples, records;
  } cases[] = {{48000, 2, 48000, 3000}, {8000, 1, 4096, 512}, {192000, 8, 768000, 12000}, {48000, 0, 24000, 3000},
               {768000, 1, 384000, 16384}};
  for (const auto& c : cases) {
    auto r = build_ring(c.rate, c.channels, new_counter());
    EXPECT_EQ(r.sample_capacity, c.samples) << c.rate;
    EXPECT_EQ(r.record_capacity, c.records) << c.rate;
  }
}

TEST(CaptureRing, ConvertsEachFormat) {
  auto r = build_ring(8000, 1, new_counter());
  const std::int16_t i16[] = {-32768, 0, 32767};
  // These are the 16-bit signed values shifted up by 32768, so both formats must come out as the
  // same floats.
  const std::uint16_t u16[] = {0, 32768, 65535};
  const float f32[] = {0.25f, -1.5f};
  r.producer.push_i16(i16, 3);
  r.producer.push_u16(u16, 3);
  r.producer.push_f32(f32, 2);
  std::vector<float> buf;
  auto a = r.consumer.read_ring_chunk(buf);
  ASSERT_TRUE(a);
  EXPECT_EQ(buf, (std::vector<float>{-1.0f, 0.0f, 32767.0f / 32768.0f}));
  ASSERT_TRUE(r.consumer.read_ring_chunk(buf));
  EXPECT_EQ(buf, (std::vector<float>{-1.0f, 0.0f, 32767.0f / 32768.0f}));
  auto c = r.consumer.read_ring_chunk(buf);
  ASSERT_TRUE(c);
  // -1.5 comes through unchanged: float input isn't clipped to the range -1 to 1.
  EXPECT_EQ(buf, (std::vector<float>{0.25f, -1.5f}));
  EXPECT_EQ(c->start, 6u);
  EXPECT_EQ(c->len, 2u);
}

TEST(CaptureRing, EmptyBufferAndEmptyRingChangeNothing) {
  auto counter = new_counter();
  auto r = build_ring(8000, 1, counter);
  auto parker = std::make_shared<Parker>();
  r.producer.set_worker(parker);
  r.consumer.signal().waiting.store(true);
  // A null pointer is fine with a count of zero, since push returns before it reads the data or
  // reaches the wake-up.
  r.producer.push_f32(nullptr, 0);
  EXPECT_TRUE(r.consumer.signal().waiting.load());  // nobody woken
  std::vector<float> buf{7.0f};
  EXPECT_FALSE(r.consumer.read_ring_chunk(buf));
  EXPECT_EQ(buf, std::vector<float>{7.0f});
  EXPECT_EQ(counter->load(), 0u);
}

TEST(CaptureRing, DropsWholeBuffersAndLeavesAGapInStart) {
  auto counter = new_counter();
  auto r = build_ring(8000, 1, counter);  // 4096 samples
  std::vector<float> big(4000, 0.5f), more(200, 0.25f);
  r.producer.push_f32(big.data(), big.size());
  r.producer.push_f32(more.data(), more.size());  // 96 free: dropped whole, even though part would fit
  EXPECT_EQ(counter->load(), 1u);
  std::vector<float> buf;
  auto a = r.consumer.read_ring_chunk(buf);
  ASSERT_TRUE(a);
  // The first chunk has been read, so there is room again. The write begins at 4000 and wraps,
  // with 96 samples at the end of the ring and 104 at its front.
  r.producer.push_f32(more.data(), more.size());
  auto b = r.consumer.read_ring_chunk(buf);
  ASSERT_TRUE(b);
  EXPECT_EQ(b->start, a->start + a->len + 200);  // exactly the dropped samples
  EXPECT_EQ(buf.size(), 200u);
}

// The first 512 pushes fill the record ring while using 512 of 4096 sample slots; the other 600 -
// 512 = 88 are refused.
TEST(CaptureRing, FullRecordRingDropsEvenWithSampleRoom) {
  auto counter = new_counter();
  auto r = build_ring(8000, 1, counter);  // 512 records
  const float one = 0.1f;
  for (int i = 0; i < 600; ++i) r.producer.push_f32(&one, 1);
  EXPECT_EQ(counter->load(), 88u);
}

TEST(CaptureRing, LostHostAudioCountsAndLeavesAGap) {
  auto counter = new_counter();
  auto r = build_ring(8000, 1, counter);
  const float x[4] = {};
  r.producer.push_f32(x, 4);
  r.producer.push_lost(10);
  r.producer.push_f32(x, 4);
  std::vector<float> buf;
  ASSERT_TRUE(r.consumer.read_ring_chunk(buf));
  auto b = r.consumer.read_ring_chunk(buf);
  ASSERT_TRUE(b);
  // 4 samples delivered and 10 lost put the second chunk at 14. The counter goes up by one for the
  // loss as a whole, not by ten.
  EXPECT_EQ(b->start, 14u);
  EXPECT_EQ(counter->load(), 1u);
}

TEST(CaptureRing, WrapsAroundAcrossThreadsInOrder) {
  auto r = build_ring(8000, 1, new_counter());
  auto parker = std::make_shared<Parker>();
  r.producer.set_worker(parker);
  std::atomic<bool> done{false};
  std::thread producer([&] {
    std::vector<float> chunk(333);
    float next = 0;
    for (int i = 0; i < 2000; ++i) {
      // Each sample's value is its position in the stream, and it counts on through refused
      // buffers, so the reader can check any chunk against its start. The largest value is below
      // 666,000, which a float holds exactly.
      for (auto& v : chunk) v = next++;
      r.producer.push_f32(chunk.data(), chunk.size());
      if (i % 16 == 0) std::this_thread::yield();
    }
    done = true;
  });
  std::vector<float> buf;
  std::uint64_t expect_start = 0;
  std::uint64_t got = 0;
  // done is read before the ring is checked. Once it reads true, all pushes have happened, so an
  // empty ring then really is the end.
  while (!done || r.consumer.has_records()) {
    if (auto rec = r.consumer.read_ring_chunk(buf)) {
      EXPECT_GE(rec->start, expect_start);
      for (std::size_t i = 0; i < buf.size(); ++i) ASSERT_EQ(buf[i], static_cast<float>(rec->start + i));
      expect_start = rec->start + rec->len;
      got += rec->len;
    } else {
      // The flag goes up before the second look at the ring, so a push after that point can find
      // it and wake this thread. The 2 ms timeout bounds the sleep if no wake comes.
      r.consumer.signal().waiting.store(true);
      if (!r.consumer.has_records()) parker->park_for(std::chrono::milliseconds(2));
      r.consumer.signal().waiting.store(false);
    }
  }
  producer.join();
  // Buffers are refused whole, so each overrun stands for exactly 333 samples, and read and
  // refused samples together must make up everything sent.
  EXPECT_EQ(got + 333 * r.consumer.signal().overruns->load(), 2000u * 333u);
}

// The data callback path never allocates (counted) and never logs (captured); it takes no
// lock by construction (atomics and copies only).
TEST(CaptureRing, CallbackPathDoesNotAllocateOrLog) {
  velto_base::logging::CaptureSink sink;
  auto counter = new_counter();
  auto r = build_ring(48000, 2, counter);
  r.producer.set_worker(std::make_shared<Parker>());
  std::vector<std::int16_t> i16(960, 100);
  std::vector<std::uint16_t> u16(960, 40000);
  std::vector<float> f32(960, 0.1f);
  // Armed after the ring, the parker and the input vectors exist, so the count covers the
  // producer's calls and not the setup.
  g_allocs = 0;
  g_count_allocs = true;
  // Nobody reads, so the 48000 sample slots are full after 50 buffers of 960 and the remaining
  // rounds take the refusal path.
  for (int i = 0; i < 200; ++i) {  // overruns included
    // Raised again each round so that finish goes through the unpark as well. No thread parks, so
    // the token stays at 1 after the first one.
    r.consumer.signal().waiting.store(true);
    r.producer.push_i16(i16.data(), i16.size());
    r.producer.push_u16(u16.data(), u16.size());
    r.producer.push_f32(f32.data(), f32.size());
    r.producer.push_lost(7);
  }
  // Disarmed before the checks, which may allocate themselves.
  g_count_allocs = false;
  EXPECT_EQ(g_allocs, 0u);
  EXPECT_GT(counter->load(), 0u);
  EXPECT_TRUE(sink.events().empty());
}

}  // namespace
}  // namespace velto_core::capture
