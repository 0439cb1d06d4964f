#include "velto_core/meeting/echo/reference.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <numeric>
#include <vector>

namespace velto_core::meeting::echo {
namespace {

std::vector<float> ref_ones(std::size_t n, float v = 1.0f) { return std::vector<float>(n, v); }

std::vector<float> ref_read(const ReferenceRing& r, std::int64_t at, std::size_t n) {
  std::vector<float> out(n, -1.0f);
  reference_ring_read(r, at, out);
  return out;
}

TEST(ReferenceRing, KeepsSamplesByIndex) {
  auto ring = std::make_unique<ReferenceRing>();
  reference_ring_insert(*ring, 1000, ref_ones(10, 1.0f));
  // The same index again adds nothing; an overlap adds only its new tail.
  reference_ring_insert(*ring, 1000, ref_ones(10, 2.0f));
  reference_ring_insert(*ring, 1005, ref_ones(10, 3.0f));
  EXPECT_EQ(ring->start, 1000u);
  EXPECT_EQ(ring->end(), 1015u);
  EXPECT_EQ(ref_read(*ring, 1008, 4), (std::vector<float>{1, 1, 3, 3}));
  // 100 samples after the end: 100 zeros, then the block.
  reference_ring_insert(*ring, 1115, ref_ones(5, 4.0f));
  EXPECT_EQ(ring->end(), 1120u);
  EXPECT_EQ(ref_read(*ring, 1113, 4), (std::vector<float>{0, 0, 4, 4}));
  // Reads reach below zero, before the start and past the end without touching the ring.
  EXPECT_EQ(ref_read(*ring, -5, 5), std::vector<float>(5, 0.0f));
  EXPECT_EQ(ref_read(*ring, 998, 3), (std::vector<float>{0, 0, 1}));
  EXPECT_EQ(ref_read(*ring, 1119, 3), (std::vector<float>{4, 0, 0}));
  EXPECT_EQ(ref_read(*ring, INT64_MAX - 1, 3), std::vector<float>(3, 0.0f));
  EXPECT_EQ(ring->evicted_below, INT64_MIN);
}

// A reference read between its samples at a rate apart from one: what a loudspeaker whose clock
// runs 300 ppm slow played, within -50 dB up to 6 kHz.
TEST(ReferenceRing, ReadsBetweenSamplesAtAnotherRate) {
  auto ring = std::make_unique<ReferenceRing>();
  const double pi = std::acos(-1.0);
  for (const double hz : {300.0, 2000.0, 6000.0}) {
    SCOPED_TRACE(hz);
    *ring = ReferenceRing{};
    std::vector<float> tone(4000);
    for (std::size_t i = 0; i < tone.size(); ++i) tone[i] = static_cast<float>(std::sin(2.0 * pi * hz * static_cast<double>(i) / 16000.0));
    reference_ring_insert(*ring, 0, tone);
    const double position = 1000.37, rate = 1.0 - 300e-6;
    std::vector<float> out(128);
    reference_ring_read_at(*ring, position, rate, out);
    double error = 0.0, power = 0.0;
    for (std::size_t n = 0; n < out.size(); ++n) {
      const double want = std::sin(2.0 * pi * hz * (position + rate * static_cast<double>(n)) / 16000.0);
      error += (out[n] - want) * (out[n] - want);
      power += want * want;
    }
    EXPECT_LT(10.0 * std::log10(error / power), -50.0);
  }
  // Past the history's ends it reads silence, as the whole-sample read does.
  std::vector<float> out(8, -1.0f);
  reference_ring_read_at(*ring, -100.5, 1.0, out);
  EXPECT_EQ(out, std::vector<float>(8, 0.0f));
}

TEST(ReferenceRing, EvictsTheOldestAndRestartsAfterALongGap) {
  auto ring = std::make_unique<ReferenceRing>();
  std::vector<float> many(kReferenceLimit + 1);
  std::iota(many.begin(), many.end(), 0.0f);
  reference_ring_insert(*ring, 0, many);
  EXPECT_EQ(ring->start, 1u);
  EXPECT_EQ(ring->evicted_below, 1);
  EXPECT_EQ(ref_read(*ring, 0, 3), (std::vector<float>{0, 1, 2}));
  EXPECT_EQ(ref_read(*ring, static_cast<std::int64_t>(kReferenceLimit) - 1, 3),
            (std::vector<float>{static_cast<float>(kReferenceLimit) - 1, static_cast<float>(kReferenceLimit), 0}));

  const auto old_end = ring->end();
  reference_ring_insert(*ring, old_end + kReferenceLimit, ref_ones(4, 5.0f));
  EXPECT_EQ(ring->start, old_end + kReferenceLimit);
  EXPECT_EQ(ring->end(), old_end + kReferenceLimit + 4);
  EXPECT_EQ(ring->evicted_below, static_cast<std::int64_t>(old_end));
  EXPECT_EQ(ref_read(*ring, static_cast<std::int64_t>(old_end + kReferenceLimit) - 1, 2), (std::vector<float>{0, 5}));
}

TEST(MissedReference, CountsOnlyRangesThatCapturedReferenceCoveredLater) {
  MissedReferenceList list;
  EXPECT_EQ(missed_reference_record(list, 256, 384), 0u);
  EXPECT_EQ(missed_reference_record(list, 0, 128), 0u);  // out of order goes in by start
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].start, 0);
  // Synthesized reference covers [0, 128): settled below the end, but it counts nothing.
  EXPECT_EQ(missed_reference_settle(list, 0, 200, true, 200), 0u);
  ASSERT_EQ(list.size(), 1u);
  // Captured reference covers [256, 384) but the history has not passed its end yet.
  EXPECT_EQ(missed_reference_settle(list, 300, 320, false, 320), 0u);
  EXPECT_TRUE(list.front().arrived_later);
  EXPECT_EQ(missed_reference_settle(list, 320, 400, false, 400), 1u);
  EXPECT_TRUE(list.empty());

  // A full list gives up its oldest entry, counting it when its reference came later.
  for (std::size_t i = 0; i < kMissedLimit; ++i) {
    (void)missed_reference_record(list, static_cast<std::int64_t>(i) * 128, static_cast<std::int64_t>(i + 1) * 128);
  }
  list.front().arrived_later = true;
  EXPECT_EQ(missed_reference_record(list, -128, 0), 1u);
  EXPECT_EQ(list.size(), kMissedLimit);
  EXPECT_EQ(list.front().start, -128);
}

TEST(ReferenceSender, CountsDropsAndStopsWhenTheStageIsDone) {
  auto [tx, rx] = velto_base::thread::make_channel<ReferenceBlock>(2);
  auto link = std::make_shared<ReferenceLink>();
  ReferenceSender sender(std::move(tx), link);
  sender.set_epoch(77);
  const TrackBlock block{{0.5f, 0.25f}, 10, 3, false, {}};
  for (int i = 0; i < 3; ++i) sender.offer(block);
  EXPECT_EQ(link->drops.load(), 1u);
  auto first = rx.try_recv();
  ASSERT_TRUE(first);
  EXPECT_EQ(first->samples, block.samples);
  EXPECT_EQ(first->index, 10u);
  EXPECT_EQ(first->host_ms, 3u);
  EXPECT_EQ(first->epoch, 77u);
  link->stage_finished.store(true);
  (void)rx.try_recv();
  sender.offer(block);
  EXPECT_FALSE(rx.try_recv());
  sender.finish();
  EXPECT_TRUE(link->reference_finished.load());
}

}  // namespace
}  // namespace velto_core::meeting::echo
