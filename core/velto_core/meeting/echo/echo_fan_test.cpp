// The echo pair wired into the two real track fans, as the session wires them.
#include <gtest/gtest.h>

#include <future>

#include "velto_base/testing/eventually.hpp"
#include "velto_core/meeting/echo/stage.hpp"

#include "velto_core/meeting/echo/echo_scene_test_support.hpp"

namespace velto_core::meeting::echo {
namespace {

using namespace std::chrono_literals;
namespace vthread = velto_base::thread;
using tracks::FanOutReport;
using tracks::TrackFeedEvent;

struct QuietSource : tracks::TrackSourceHandle {
  explicit QuietSource(std::uint64_t samples_delivered = 0) : delivered(samples_delivered) {}
  void request_stop() override {}
  std::expected<tracks::TrackCaptureReport, std::string> stop(std::chrono::nanoseconds) override {
    tracks::TrackCaptureReport r;
    r.samples = delivered;
    return r;
  }
  std::uint64_t delivered;
};

struct NoReopen : tracks::TrackOpener {
  std::expected<std::unique_ptr<tracks::TrackSourceHandle>, std::string> open(trace::MeetingTrack, std::uint64_t, vthread::Sender<TrackBlock>,
                                                                              std::function<void()>) override {
    return std::unexpected(std::string("the device is gone"));
  }
};

// Opens the track again once, handing the test the new capture's block sender.
struct ReopenOnce : tracks::TrackOpener {
  std::promise<vthread::Sender<TrackBlock>> opened;
  std::expected<std::unique_ptr<tracks::TrackSourceHandle>, std::string> open(trace::MeetingTrack, std::uint64_t, vthread::Sender<TrackBlock> blocks,
                                                                              std::function<void()>) override {
    opened.set_value(std::move(blocks));
    return std::make_unique<QuietSource>();
  }
};

struct FanSide {
  vthread::Sender<TrackBlock> source;
  vthread::Receiver<TrackFeedEvent> feed;
  vthread::Receiver<FanOutReport> reports;
  std::shared_ptr<tracks::TrackFanStats> stats = std::make_shared<tracks::TrackFanStats>();
  vthread::Sender<std::monostate> stops;
  std::optional<vthread::Thread> thread;
};

// The session's stop and the feeds' end, as the fans follow them.
struct FanStops {
  std::stop_source stop;
  std::stop_source recognition;
};

void start_fan(FanSide& side, trace::MeetingTrack track, const std::shared_ptr<tracks::SessionFlags>& flags, const FanStops& stops,
               std::unique_ptr<tracks::FanEchoStage> echo, std::unique_ptr<tracks::FanReferenceTap> tap,
               std::shared_ptr<tracks::TrackOpener> opener = std::make_shared<NoReopen>(),
               std::shared_ptr<ManualMeetingClock> clock = std::make_shared<ManualMeetingClock>(10'000), std::uint64_t samples = 0) {
  tracks::TrackFanState st;
  st.track = track;
  st.settings = {1ms, 5ms, 100ms};
  auto [src_tx, src_rx] = vthread::make_channel<TrackBlock>(tracks::kSourceChannelBlocks);
  side.source = std::move(src_tx);
  st.source = std::move(src_rx);
  st.source_handle = std::make_unique<QuietSource>(samples);
  auto [stop_tx, stop_rx] = vthread::make_channel<std::monostate>();
  side.stops = std::move(stop_tx);
  st.stop_requests = std::move(stop_rx);
  st.opener = std::move(opener);
  st.failed = std::make_shared<std::atomic<bool>>(false);
  auto [feed_tx, feed_rx] = vthread::make_channel<TrackFeedEvent>(4096);
  side.feed = std::move(feed_rx);
  st.feed = std::move(feed_tx);
  auto [report_tx, report_rx] = vthread::make_channel<FanOutReport>();
  side.reports = std::move(report_rx);
  st.report = std::move(report_tx);
  st.stop = stops.stop.get_token();
  st.recognition = stops.recognition.get_token();
  st.flags = flags;
  st.clock = std::move(clock);
  st.session_start_ms = 10'000;
  st.stats = side.stats;
  st.echo = std::move(echo);
  st.reference = std::move(tap);
  auto thread = tracks::spawn_track_fan(std::move(st));
  ASSERT_TRUE(thread.has_value()) << thread.error();
  side.thread = std::move(*thread);
}

// Blocks of `signal` from sample `from` to `to`, numbered from `first` on, with host times from
// the capture's opening at `opened` (a sample index).
void feed_source(vthread::Sender<TrackBlock>& source, const std::vector<float>& signal, std::size_t from = 0, std::size_t to = 0,
                 std::uint64_t first = 0, std::uint64_t opened = 0) {
  if (to == 0) to = signal.size();
  for (std::size_t at = from; at < to; at += 160) {
    const auto index = first + at - from;
    TrackBlock b{{signal.begin() + static_cast<std::ptrdiff_t>(at), signal.begin() + static_cast<std::ptrdiff_t>(at + 160)}, index,
                 (index - opened) / 16, false, {}};
    ASSERT_EQ(source.try_send(std::move(b)), vthread::TrySend::Sent);
  }
}

void feed_source(FanSide& side, const std::vector<float>& signal) { feed_source(side.source, signal); }

// The feed's audio from the microphone fan until it ends: in and out energy past `from`.
std::pair<double, double> drained_energies(FanSide& mic, const std::vector<float>& in, std::size_t from) {
  std::uint64_t next = 0;
  double in_energy = 0.0, out_energy = 0.0;
  TrackFeedEvent ev;
  while (mic.feed.recv_until(std::chrono::steady_clock::now() + 30s, ev) == vthread::RecvStatus::Value) {
    if (ev.kind != TrackFeedEvent::Kind::Audio) continue;
    EXPECT_EQ(ev.block.start, next);
    for (std::size_t i = 0; i < ev.block.samples.size(); ++i) {
      if (ev.block.start + i < from) continue;
      in_energy += static_cast<double>(in[ev.block.start + i]) * in[ev.block.start + i];
      out_energy += static_cast<double>(ev.block.samples[i]) * ev.block.samples[i];
    }
    next += ev.block.samples.size();
  }
  EXPECT_EQ(next, in.size());
  return {in_energy, out_energy};
}

TEST(EchoFans, TheMicrophoneFanCancelsAgainstTheSystemFanAndReportsTheStage) {
  auto flags = std::make_shared<tracks::SessionFlags>();
  FanStops stops;
  auto pair = load_echo_canceller();
  ASSERT_FALSE(pair.stage->bypass);
  FanSide system, mic;
  // Whatever happens below, the fans end before their threads are joined.
  struct Stopper {
    FanStops& stops;
    FanSide* sides[2];
    ~Stopper() {
      stops.recognition.request_stop();
      stops.stop.request_stop();
      for (auto* s : sides) s->source.release();
    }
  } stopper{stops, {&system, &mic}};
  start_fan(system, trace::MeetingTrack::System, flags, stops, nullptr, std::move(pair.sender));
  start_fan(mic, trace::MeetingTrack::Microphone, flags, stops, std::move(pair.stage), nullptr);
  // The reference runs ahead of the microphone, so the stage never waits for it.
  const auto far = testing::uniform_noise(64000 + 3200, 1);
  feed_source(system, far);
  ASSERT_TRUE(velto_base::testing::eventually([&] { return system.stats->high_water.load() >= far.size(); }));
  // The microphone hears the far end 40 ms later at half its level.
  std::vector<float> near(64000, 0.0f);
  for (std::size_t i = 640; i < near.size(); ++i) near[i] = 0.5f * far[i - 640];
  feed_source(mic, near);
  // A stop with drain lets later blocks pass the stage unchanged: wait for the stage to take them all
  // (it hands the last one on with 384 to 480 samples still held for the canceller).
  ASSERT_TRUE(velto_base::testing::eventually([&] { return mic.stats->high_water.load() + 600 >= near.size(); }))
      << mic.stats->high_water.load();

  stops.stop.request_stop();
  system.source.release();
  mic.source.release();
  FanOutReport mic_report, system_report;
  ASSERT_EQ(mic.reports.recv_until(std::chrono::steady_clock::now() + 60s, mic_report), vthread::RecvStatus::Value);
  ASSERT_EQ(system.reports.recv_until(std::chrono::steady_clock::now() + 60s, system_report), vthread::RecvStatus::Value);
  EXPECT_FALSE(system_report.echo);
  ASSERT_TRUE(mic_report.echo);
  EXPECT_FALSE(mic_report.echo->bypass);
  EXPECT_EQ(mic_report.echo->processed_ms, near.size() / 16);
  EXPECT_EQ(mic_report.echo->reference_drops, 0u);
  EXPECT_EQ(mic_report.echo->unpaired_blocks, 0u);

  // Every microphone block reached the feed, whole and in order.
  // The lag locks at its second estimate, 1.5 s in; then the filter learns.
  const auto [in_energy, out_energy] = drained_energies(mic, near, 40000);
  EXPECT_LT(out_energy, in_energy / 2) << "the echo is suppressed";
  (void)system.thread->join();
  (void)mic.thread->join();
}

// The system track reopens a second after its capture ended: its new capture's host times start
// again from zero, on the session clock's time of the reopening, and the stage lines the two
// tracks up again as the program wires them (both anchored at the tracks' opening).
TEST(EchoFans, AReopenedSystemTrackStaysOnTheMicrophonesTimeLine) {
  auto flags = std::make_shared<tracks::SessionFlags>();
  FanStops stops;
  auto pair = load_echo_canceller();
  ASSERT_FALSE(pair.stage->bypass);
  std::vector<TrackBlock> none;
  pair.stage->anchor(10'000, none);
  pair.sender->set_epoch(10'000);
  auto clock = std::make_shared<ManualMeetingClock>(10'000);
  auto reopen = std::make_shared<ReopenOnce>();
  auto reopened = reopen->opened.get_future();
  FanSide system, mic;
  vthread::Sender<TrackBlock> second;
  struct Stopper {
    FanStops& stops;
    FanSide* sides[2];
    vthread::Sender<TrackBlock>* second;
    ~Stopper() {
      stops.recognition.request_stop();
      stops.stop.request_stop();
      for (auto* s : sides) s->source.release();
      second->release();
    }
  } stopper{stops, {&system, &mic}, &second};
  // The first capture delivers 2 s; the second starts 3 s after the tracks opened.
  constexpr std::size_t kFirst = 32000, kReopenAt = 48000, kMic = kReopenAt + 64000;
  start_fan(system, trace::MeetingTrack::System, flags, stops, nullptr, std::move(pair.sender), reopen, clock, kFirst);
  start_fan(mic, trace::MeetingTrack::Microphone, flags, stops, std::move(pair.stage), nullptr);
  // The far end on the session's time line, and the microphone hearing it 40 ms later at half its level.
  const auto far = testing::uniform_noise(kMic + 3200, 1);
  std::vector<float> near(kMic, 0.0f);
  for (std::size_t i = 0; i < near.size(); ++i) {
    const auto heard = static_cast<std::ptrdiff_t>(i) - 640;
    if ((heard >= 0 && heard < static_cast<std::ptrdiff_t>(kFirst)) || heard >= static_cast<std::ptrdiff_t>(kReopenAt)) near[i] = 0.5f * far[static_cast<std::size_t>(heard)];
  }
  feed_source(system, std::vector<float>(far.begin(), far.begin() + kFirst));
  ASSERT_TRUE(velto_base::testing::eventually([&] { return system.stats->high_water.load() >= kFirst; }));
  feed_source(mic.source, near, 0, kReopenAt);
  clock->set(10'000 + kReopenAt / 16);
  system.source.release();
  second = reopened.get();
  feed_source(second, far, kReopenAt, far.size(), kFirst, kFirst);
  ASSERT_TRUE(velto_base::testing::eventually([&] { return system.stats->high_water.load() >= kFirst + far.size() - kReopenAt; }));
  feed_source(mic.source, near, kReopenAt, kMic, kReopenAt);
  ASSERT_TRUE(velto_base::testing::eventually([&] { return mic.stats->high_water.load() + 600 >= kMic; })) << mic.stats->high_water.load();

  stops.stop.request_stop();
  second.release();
  mic.source.release();
  FanOutReport mic_report;
  ASSERT_EQ(mic.reports.recv_until(std::chrono::steady_clock::now() + 60s, mic_report), vthread::RecvStatus::Value);
  ASSERT_TRUE(mic_report.echo);
  EXPECT_FALSE(mic_report.echo->bypass);
  // After the reopening the lag locks again at its second estimate; then the filter has learnt.
  const auto [in_energy, out_energy] = drained_energies(mic, near, kReopenAt + 40000);
  EXPECT_LT(out_energy, in_energy / 2) << "the echo is suppressed after the system track reopened";
  (void)system.thread->join();
  (void)mic.thread->join();
}

}  // namespace
}  // namespace velto_core::meeting::echo
