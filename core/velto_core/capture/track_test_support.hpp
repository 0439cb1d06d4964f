#pragma once
// For the meeting track tests: a track worker's state over a ring and a denoise chain that
// passes audio through, on a manual clock; and what a track delivered. The bodies are compiled
// once, in track_test_support.cpp.
#include <cstdint>
#include <vector>

#include <gtest/gtest.h>

#include "velto_core/capture/realtime.hpp"
#include "velto_core/capture/track_worker.hpp"

namespace velto_core::capture::testing {

// Checks that blocks follow each other without holes or overlaps from `origin`; returns the end.
std::uint64_t timeline_end(const std::vector<TrackBlock>& blocks, std::uint64_t origin);
std::vector<TrackBlock> drain_blocks(Receiver<TrackBlock>& rx);

class TrackWorkerTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  TrackWorkerState state(std::uint32_t rate, std::uint16_t channels, MonoTime started, Sender<TrackBlock> tx);

  velto_base::clock::ManualClock clock;
  OverrunCounter overruns;
  BuiltRing ring;
};

}  // namespace velto_core::capture::testing
