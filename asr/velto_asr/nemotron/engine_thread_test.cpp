/*
 * Runs the real engine thread over a fake runner and checks what comes back on each grain's reply
 * channel. A test sets switches in the shared log, starts the engine, sends grains, then compares
 * the replies with the batch sizes in the log and the counters in the stats. Switches that shape
 * the first calls are set before the start. Tests that depend on the pacing windows give the
 * engine a manual clock, so machine speed does not decide whether it waits.
 */
#include "velto_asr/nemotron/engine_thread.hpp"

#include <atomic>
#include <future>
#include <thread>

#include <gtest/gtest.h>

#include "velto_asr/testing/fake_nemotron_runner.hpp"
#include "velto_base/logging/log.hpp"

namespace velto_asr::nemotron {
namespace {

using testing::FakeNemotronRunner;
using testing::FakeRunnerLog;
using namespace std::chrono_literals;

// Keeps a copy of the state beside the reply end, because the request takes the original away and
// failure tests compare the two.
struct Pending {
  velto_base::thread::Receiver<GrainReply> reply;
  NemotronState sent_state;
};

class EngineThreadTest : public ::testing::Test {
 protected:
  void start(bool pairing, EngineTimings timings = {}) {
    stats_ = std::make_shared<Batch2Stats>();
    {
      velto_base::sync::LockGuard lock(stats_->mutex);
      // The engine itself only ever writes Failed here, so the starting value has to come from the
      // caller.
      stats_->status = pairing ? Batch2Status::Active : Batch2Status::NotRequested;
    }
    auto handle = start_nemotron_engine(std::make_unique<FakeNemotronRunner>(log_, dims_), pairing, stats_, timings);
    ASSERT_TRUE(handle.has_value());
    handle_ = std::move(*handle);
  }

  // A grain of `stream` marked `mark`, with `frames` valid frames.
  Pending send(std::uint64_t stream, float mark, std::uint64_t frames = 65, std::optional<NemotronState> state = {}) {
    // One place is enough: the engine answers a request once, with a try_send that does not wait
    // for the reader.
    auto [sender, receiver] = velto_base::thread::make_channel<GrainReply>(1);
    // The last dimension stays 65 whatever `frames` says, so a grain of 60 fails is_full_grain on
    // its frame count alone.
    ArrayF features = ArrayF::zeros({1, 128, 65});
    features.data[0] = mark;
    NemotronState s = state ? *state : new_nemotron_state(dims_);
    // The state is copied here, before the next statement moves it into the request.
    Pending p{std::move(receiver), s};
    // The enqueue time must come from the engine's own clock, since the pacing compares it with
    // that clock's readings.
    EXPECT_TRUE(handle_->send(GrainRequest{std::move(sender), handle_->clock().monotonic(),
                                                       GrainInput{std::move(features), std::move(s), frames}, stream}));
    return p;
  }

  // The pacing tests hand this to the engine: its windows then move only when the test says so.
  velto_base::clock::ManualClock clock_;
  NemotronDims dims_ = testing::tiny_dims();
  std::shared_ptr<FakeRunnerLog> log_ = std::make_shared<FakeRunnerLog>();
  std::shared_ptr<Batch2Stats> stats_;
  std::shared_ptr<NemotronEngineHandle> handle_;
};

TEST_F(EngineThreadTest, AnswersAGrainWithItsIdsAndTheNextState) {
  start(false);
  auto p = send(0, 7);
  auto reply = p.reply.recv();
  ASSERT_TRUE(reply.has_value());
  ASSERT_TRUE(reply->outcome.has_value());
  EXPECT_EQ(*reply->outcome, (std::vector<std::uint64_t>{7}));
  EXPECT_FALSE(reply->paired);
  EXPECT_EQ(reply->state.decoder.last_token, 7);
  EXPECT_EQ(reply->state.encoder.last_channel.data[0], 1.0f);  // the encoder's next cache
  velto_base::sync::LockGuard lock(stats_->mutex);
  // serve_batch counts the call before it replies, so the count is already there once recv() has
  // returned.
  EXPECT_EQ(stats_->calls[0], 1u);
  EXPECT_EQ(stats_->status, Batch2Status::NotRequested);
}

TEST_F(EngineThreadTest, AFailedDecodeGivesBackThePreGrainState) {
  start(false);
  // Set before the grain is sent, so that the switch is in place when the engine decodes it.
  log_->fail_decode_marks = {5};
  auto p = send(0, 5);
  auto reply = p.reply.recv();
  ASSERT_TRUE(reply.has_value());
  ASSERT_FALSE(reply->outcome.has_value());
  EXPECT_EQ(reply->outcome.error().display(), "Model error: fake decoder failed");
  // Neither the advanced caches nor the decoder's partial update: the grain can be redone.
  EXPECT_EQ(reply->state, p.sent_state);
}

TEST_F(EngineThreadTest, PairsFullGrainsOfTwoStreams) {
  log_->gate_open = false;
  start(true);
  auto a = send(0, 1);
  auto b = send(1, 2);
  auto c = send(1, 3, 60);  // a short grain is never paired
  // Stream 1 still counts as active with the default timings, so the engine may wait for it, about
  // 25 ms reply gap plus 40 ms slack, before it serves this grain alone.
  auto d = send(0, 4);      // the only partner left is of its own stream
  log_->open_gate();
  for (auto* p : {&a, &b}) {
    auto r = p->reply.recv();
    ASSERT_TRUE(r && r->outcome);
    EXPECT_TRUE(r->paired);
  }
  for (auto* p : {&c, &d}) {
    auto r = p->reply.recv();
    ASSERT_TRUE(r && r->outcome);
    EXPECT_FALSE(r->paired);
  }
  std::lock_guard lock(log_->mutex);
  // Four grains take three calls: a with b, then c, then d.
  EXPECT_EQ(log_->batch_sizes, (std::vector<std::size_t>{2, 1, 1}));
  velto_base::sync::LockGuard stats_lock(stats_->mutex);
  EXPECT_EQ(stats_->calls[1], 1u);
  EXPECT_EQ(stats_->calls[0], 2u);
}

TEST_F(EngineThreadTest, AnswersEveryGrainTheEncoderReturnedNothingFor) {
  log_->gate_open = false;
  // Only the first grain of the pair gets an output. The call itself succeeds, so pairing stays on
  // and the second grain is answered by the size check in serve_batch.
  log_->short_batch2 = true;
  start(true);
  auto a = send(0, 1);
  auto b = send(1, 2);
  log_->open_gate();
  auto ra = a.reply.recv();
  auto rb = b.reply.recv();
  ASSERT_TRUE(ra && ra->outcome);
  ASSERT_TRUE(rb.has_value());
  ASSERT_FALSE(rb->outcome.has_value());
  EXPECT_EQ(rb->outcome.error().display(), "Model error: the encoder returned no output for this grain");
  EXPECT_EQ(rb->state, b.sent_state);
}

// Both causes must end alike: the first two grains are still answered, one by one, and later
// grains of two streams are not paired again.
TEST_F(EngineThreadTest, GivesUpPairingForGood) {
  struct Case {
    const char* name;
    bool fail_probe;
    std::string reason;
  };
  const Case cases[] = {{"probe fails", true, "ONNX Runtime error: fake probe refused"},
                        {"batch of two fails", false, "ONNX Runtime error: fake batch of two refused"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    velto_base::logging::CaptureSink logs;
    // A fresh log per case keeps batch sizes from adding up. The previous case's engine holds its
    // own log and is joined only when start() assigns the new handle.
    log_ = std::make_shared<FakeRunnerLog>();
    log_->gate_open = false;
    log_->fail_probe = c.fail_probe;
    log_->fail_batch2 = !c.fail_probe;
    start(true);
    auto a = send(0, 1);
    auto b = send(1, 2);
    log_->open_gate();
    for (auto* p : {&a, &b}) {
      auto r = p->reply.recv();
      ASSERT_TRUE(r && r->outcome);
      EXPECT_FALSE(r->paired);
    }
    auto a2 = send(0, 3);
    auto b2 = send(1, 4);
    ASSERT_TRUE(a2.reply.recv()->outcome);
    ASSERT_TRUE(b2.reply.recv()->outcome);
    {
      std::lock_guard lock(log_->mutex);
      // The refused call of two does not appear in this list, only the four single calls that
      // followed it.
      EXPECT_EQ(log_->batch_sizes, (std::vector<std::size_t>{1, 1, 1, 1}));
    }
    velto_base::sync::LockGuard lock(stats_->mutex);
    EXPECT_EQ(stats_->status, Batch2Status::Failed);
    EXPECT_TRUE(stats_->failed_while_running);
    EXPECT_EQ(stats_->reason, c.reason);
    auto warned = logs.find("a batch-2 encoder call failed; decoding one grain per call from here on");
    // One warning only: giving up clears the active window, so no second batch of two is tried.
    ASSERT_EQ(warned.size(), 1u);
    EXPECT_EQ(warned[0].field("error"), c.reason);
  }
}

TEST_F(EngineThreadTest, WaitsForAnActivePartnerWithinTheHorizon) {
  EngineTimings timings;
  timings.grain_period = 50ms;
  timings.wait_horizon = 5s;
  // Stream 1's next grain is expected at 50 ms, so the deadline is the smaller of 50 ms + 5 s and
  // 5 s, which is 5 s on a clock that does not move.
  timings.wait_slack = 5s;
  timings.clock = &clock_;
  std::promise<void> waiting;
  std::atomic<bool> told{false};
  timings.on_partner_wait = [&] {
    // The exchange lets only the first call through, because a second set_value would throw on the
    // engine thread.
    if (!told.exchange(true)) waiting.set_value();
  };
  start(true, timings);
  // Stream 1 becomes known to the thread.
  ASSERT_TRUE(send(1, 1).reply.recv()->outcome);
  // Stream 0's grain waits for stream 1's next one; the clock stands still, so the horizon
  // cannot run out however slow the machine. Stream 1 sends once the engine says it waits.
  auto a = send(0, 2);
  waiting.get_future().wait();
  auto b = send(1, 3);
  auto ra = a.reply.recv();
  auto rb = b.reply.recv();
  ASSERT_TRUE(ra && rb);
  EXPECT_TRUE(ra->paired);
  EXPECT_TRUE(rb->paired);
  velto_base::sync::LockGuard lock(stats_->mutex);
  // Stream 1's grain is taken as the partner, so it starts no wait of its own.
  EXPECT_EQ(stats_->waits, 1u);
  EXPECT_EQ(stats_->waits_paired, 1u);
}

TEST_F(EngineThreadTest, DoesNotWaitForASilentStream) {
  EngineTimings timings;
  timings.active_window = 10ms;
  timings.grain_period = 20ms;
  timings.clock = &clock_;
  start(true, timings);
  ASSERT_TRUE(send(1, 1).reply.recv()->outcome);
  // Stream 1 last sent at 0 ms, and 0 + 10 < 40 puts it outside the active window. The window
  // alone decides this: the deadline would otherwise be 20 + 40 = 60 ms, still ahead.
  clock_.advance(40ms);
  auto r = send(0, 2).reply.recv();
  ASSERT_TRUE(r && r->outcome);
  EXPECT_FALSE(r->paired);
  velto_base::sync::LockGuard lock(stats_->mutex);
  EXPECT_EQ(stats_->waits, 0u);
}

TEST_F(EngineThreadTest, AnswersEverythingQueuedBeforeItEnds) {
  log_->gate_open = false;
  start(true);
  std::vector<Pending> pending;
  for (int i = 0; i < 5; ++i) pending.push_back(send(0, static_cast<float>(i)));
  log_->open_gate();
  // The gate has to be open by now, because this call returns only after the thread has finished.
  // The replies then wait in their channels.
  handle_.reset();  // closes the channel and joins
  for (auto& p : pending) {
    auto r = p.reply.recv();
    ASSERT_TRUE(r.has_value());
    EXPECT_TRUE(r->outcome.has_value());
  }
}

TEST_F(EngineThreadTest, APanicEndsTheThreadAndLaterRequestsFail) {
  velto_base::logging::CaptureSink logs;
  log_->throw_on_encode = true;
  start(false);
  auto p = send(0, 1);
  // serve() releases the request channel before its batch is destroyed, so an empty recv() here
  // means the refusal below is already in force.
  EXPECT_FALSE(p.reply.recv().has_value());  // dropped unanswered
  // The channel refuses from the moment the request was dropped.
  auto [s, r] = velto_base::thread::make_channel<GrainReply>(1);
  EXPECT_FALSE(handle_->send(GrainRequest{std::move(s), handle_->clock().monotonic(),
                                          GrainInput{ArrayF::zeros({1, 128, 65}), new_nemotron_state(dims_), 65}, 0}));
  // The handle's destructor joins the thread and logs the error, so the log can be checked only
  // after this.
  handle_.reset();
  EXPECT_TRUE(logs.contains("the Nemotron engine thread panicked"));
}

}  // namespace
}  // namespace velto_asr::nemotron
