#pragma once
// For tests only: the fixture and options of the queue sink tests, which share one fixture
// class across their files (compiled once, in otlp_queue_sink_test_support.cpp).
#include <string>

#include <gtest/gtest.h>

#include "velto_core/telemetry/sinks.hpp"

namespace velto_core::telemetry {

// Every test that starts a queue sink lets its export thread finish before the next test.
struct OtlpQueueSinkTest : ::testing::Test {
  void TearDown() override;
};

// Metrics every 200 ms and spans after 100 ms, trusting the certificate `ca` if given.
OtlpQueueSink::Options fast_queue_options(std::string ca = {});

}  // namespace velto_core::telemetry
