/*
 * Exercises error classification, slot merging, stream building and thread priority without a real
 * audio device. Classification and merging are called directly with made-up errors. The build test
 * uses a fake host, whose stream delivers samples and errors through the installed callbacks, so
 * the ring and the slot show what came through. Log lines are counted with a capture sink that is
 * created before the calls under test.
 */
#include "velto_core/capture/stream.hpp"

#include <gtest/gtest.h>

#include "velto_base/logging/log.hpp"
#include "velto_core/capture/capture_test_support.hpp"
#include "velto_core/capture/thread_priority.hpp"

namespace velto_core::capture {
namespace {

using velto_platform::audio::SampleFormat;

TEST(InputStream, ClassifiesHostErrors) {
  // An absent message expects the kind's standard description, while an empty one must stay empty.
  // The two Other cases differ only in their message: the promotion prefix turns one into
  // NotPromoted, and the one without a message is a plain DeviceError.
  struct Case {
    StreamErrorKind kind;
    std::optional<std::string> message;
    ClassifiedKind want;
    std::string text;
  } cases[] = {
      {StreamErrorKind::DeviceBusy, std::nullopt, ClassifiedKind::DeviceError,
       "The requested device is temporarily busy. Another application or stream may be using it."},
      {StreamErrorKind::RouteChanged, std::nullopt, ClassifiedKind::Ignored,
       "The audio route changed. The stream was automatically rerouted to a different device."},
      {StreamErrorKind::DeviceNotAvailable, "unplugged", ClassifiedKind::DeviceLost, "unplugged"},
      {StreamErrorKind::HostUnavailable, std::nullopt, ClassifiedKind::DeviceLost,
       "The requested audio host is not available. The subsystem or daemon may not be installed or running."},
      {StreamErrorKind::ConfigInvalidated, "", ClassifiedKind::DeviceLost, ""},
      {StreamErrorKind::RealtimeDenied, std::nullopt, ClassifiedKind::NotPromoted,
       "Real-time scheduling was refused for the audio thread. Audio may be subject to increased latency or glitches "
       "under load."},
      {StreamErrorKind::Other, "Failed to promote audio thread to real-time priority: EPERM", ClassifiedKind::NotPromoted,
       "Failed to promote audio thread to real-time priority: EPERM"},
      {StreamErrorKind::BufferXrun, std::nullopt, ClassifiedKind::DeviceError, "A buffer underrun or overrun occurred."},
      {StreamErrorKind::Other, std::nullopt, ClassifiedKind::DeviceError, "An error occurred."},
  };
  for (const auto& c : cases) {
    auto got = classify_stream_error(StreamError{c.kind, c.message});
    EXPECT_EQ(got.kind, c.want) << c.text;
    EXPECT_EQ(got.text, c.text);
  }
}

TEST(InputStream, MergesIntoTheSlot) {
  StreamSlotValue slot;
  merge_stream_error(slot, {ClassifiedKind::Ignored, "x"});
  EXPECT_EQ(slot.kind, SlotKind::None);
  // The newest device error wins until a loss arrives; after that even a newer error changes
  // neither kind nor text.
  merge_stream_error(slot, {ClassifiedKind::DeviceError, "e1"});
  merge_stream_error(slot, {ClassifiedKind::DeviceError, "e2"});
  EXPECT_EQ(slot.text, "e2");
  merge_stream_error(slot, {ClassifiedKind::DeviceLost, "lost"});
  merge_stream_error(slot, {ClassifiedKind::DeviceError, "e3"});
  EXPECT_EQ(slot.kind, SlotKind::DeviceLost);
  EXPECT_EQ(slot.text, "lost");

  velto_base::logging::CaptureSink sink;
  StreamErrorSlot shared;
  // The refused promotion must leave the slot empty, or the source would take a stream that still
  // runs for a failed one.
  on_stream_error(shared, StreamError{StreamErrorKind::RealtimeDenied, std::nullopt});
  EXPECT_EQ(shared.get().kind, SlotKind::None);
  EXPECT_EQ(sink.find("the audio stream's own thread was not promoted; capture continues at normal priority").size(), 1u);
}

TEST(InputStream, BuildsPerFormatAndRefusesOthers) {
  testing::FakeHostScope scope;
  scope.host->add_device(testing::mic("m", "Mic", 8000, 1, SampleFormat::I16));
  auto device = scope.host->devices()->front();
  auto slot = std::make_shared<StreamErrorSlot>();
  auto ring = build_ring(8000, 1, new_counter());
  // The producer is passed as a copy here, so the same ring can still serve the I16 stream built
  // below.
  auto u8 = build_input_stream(*scope.host, device, {8000, 1, SampleFormat::U8}, slot, ring.producer);
  ASSERT_FALSE(u8);
  EXPECT_EQ(capture_error_to_string(u8.error()), "audio device error: unsupported input sample format: U8");

  auto stream = build_input_stream(*scope.host, device, {8000, 1, SampleFormat::I16}, slot, std::move(ring.producer));
  ASSERT_TRUE(stream);
  // Samples are scaled by 1/32768: -32768 becomes -1.0 and 16384 becomes 0.5, both exact in float,
  // so the buffers can be compared for equality.
  scope.host->last_stream()->deliver(velto_platform::audio::fake_i16({-32768, 16384}));
  std::vector<float> buf;
  ASSERT_TRUE(ring.consumer.read_ring_chunk(buf));
  EXPECT_EQ(buf, (std::vector<float>{-1.0f, 0.5f}));
  // Follows the whole error path: the fake stream calls the error callback, which classifies the
  // error and merges it into the slot.
  scope.host->last_stream()->fail(StreamError{StreamErrorKind::DeviceNotAvailable, std::nullopt});
  EXPECT_EQ(slot->get().kind, SlotKind::DeviceLost);

  scope.host->fail_next_build("no such stream");
  // A new ring is needed because the first one's producer was moved into the I16 stream.
  auto ring2 = build_ring(8000, 1, new_counter());
  EXPECT_EQ(capture_error_to_string(build_input_stream(*scope.host, device, {8000, 1, SampleFormat::F32}, slot, ring2.producer).error()),
            "audio device error: failed to build input stream: no such stream");
}

TEST(ThreadPriority, LogsEachCallOnce) {
  velto_base::logging::CaptureSink sink;
  // Lowers the test's own thread, twice on purpose: the second call must write its line too,
  // although the priority is already low.
  lower_background_priority("velto-test");
  lower_background_priority("velto-test");
  const auto lowered = sink.find("background thread priority lowered");
  ASSERT_EQ(lowered.size(), 2u);
  EXPECT_EQ(lowered[0].field("level"), "THREAD_PRIORITY_BELOW_NORMAL");
  EXPECT_EQ(lowered[0].field("thread"), "velto-test");
  // Raising needs a privilege: either it is granted or refused with one warning, never an error.
  std::thread([] { raise_worker_priority("velto-audio-worker"); }).join();
  // The raising thread has been joined by now, so its log line is already in the sink. Whichever
  // outcome the system allows, the two counts must add up to one.
  const auto raised = sink.find("capture worker thread priority raised").size();
  const auto refused = sink.find("could not raise the capture worker thread's priority; it runs at normal priority").size();
  EXPECT_EQ(raised + refused, 1u);
}

}  // namespace
}  // namespace velto_core::capture
