/*
 * Runs a fan on its own thread with test-held ends on its channels, then checks what reached the
 * feed, the spool, the notices and the final report. The rig builds the fan's state around a
 * scripted source and opener and a hand-moved clock; blocks enter through its source sender.
 * Because the fan runs concurrently, the tests wait on its high-water figure or another visible
 * effect before they flip a flag or release a channel. A normal end needs the stop token set first
 * and the source sender released after it; then the report can be read and the feed drained. The
 * last test needs no thread and calls the describing function directly.
 */
#include "velto_core/meeting/tracks/fan.hpp"

#include <mutex>

#include <gtest/gtest.h>

#include "velto_base/logging/log.hpp"
#include "velto_base/testing/eventually.hpp"

namespace velto_core::meeting::tracks {
namespace {

using namespace std::chrono_literals;
using velto_base::testing::eventually;
using Kind = TrackFeedEvent::Kind;

TrackBlock fan_block(std::uint64_t start, std::size_t n = 160, float value = 0.1f, bool synthesized = false) {
  TrackBlock b;
  b.start = start;
  b.samples.assign(n, value);
  b.synthesized = synthesized;
  return b;
}

// A source whose end report the test chooses; its stop only hands that report back.
struct ScriptedSource : TrackSourceHandle {
  std::expected<TrackCaptureReport, std::string> report;
  explicit ScriptedSource(std::expected<TrackCaptureReport, std::string> r) : report(std::move(r)) {}
  void request_stop() override {}
  // Ignores the deadline and returns a copy at once, so a repeated call gives the same report.
  std::expected<TrackCaptureReport, std::string> stop(std::chrono::nanoseconds) override { return report; }
};

// Records where each reopened run starts and keeps its sending end, so a test can feed that run
// and end it by releasing the sender. The mutex is needed because open runs on the fan's thread
// while the test reads the lists.
struct ScriptedOpener : TrackOpener {
  std::mutex mu;
  std::vector<std::uint64_t> first_samples;
  std::vector<vthread::Sender<TrackBlock>> senders;
  std::vector<std::expected<TrackCaptureReport, std::string>> next_reports;
  bool refuse = false;
  std::expected<std::unique_ptr<TrackSourceHandle>, std::string> open(MeetingTrack, std::uint64_t first, vthread::Sender<TrackBlock> tx,
                                                                      std::function<void()>) override {
    std::lock_guard lock(mu);
    // A refused attempt returns before anything is recorded, so opens() counts successful opens
    // only.
    if (refuse) return std::unexpected(std::string("the device is gone"));
    first_samples.push_back(first);
    senders.push_back(std::move(tx));
    // Reports are used up front first, one per open. With none scripted, the run ends with a
    // default report, which carries no failure.
    auto report = next_reports.empty() ? std::expected<TrackCaptureReport, std::string>(TrackCaptureReport{}) : next_reports.front();
    if (!next_reports.empty()) next_reports.erase(next_reports.begin());
    return std::make_unique<ScriptedSource>(report);
  }
  std::size_t opens() {
    std::lock_guard lock(mu);
    return first_samples.size();
  }
};

// One fan on its own thread, with every channel's other end in the test's hands.
struct FanRig {
  std::shared_ptr<SessionFlags> flags = std::make_shared<SessionFlags>();
  std::stop_source stop;         // the session's
  std::stop_source recognition;  // the track's feed's
  // Starts at the same 10'000 as the session start set below, so session time begins at zero and
  // advance() gives the elapsed time directly.
  std::shared_ptr<ManualMeetingClock> clock = std::make_shared<ManualMeetingClock>(10'000);
  std::shared_ptr<TrackFanStats> stats = std::make_shared<TrackFanStats>();
  std::shared_ptr<ScriptedOpener> opener = std::make_shared<ScriptedOpener>();
  vthread::Sender<TrackBlock> source;
  vthread::Sender<std::monostate> stop_requests;
  vthread::Receiver<TrackBlock> spool;
  vthread::Receiver<TrackBlock> stalled;  // a consumer that never reads
  vthread::Sender<PauseMark> marks;
  vthread::Receiver<TrackFeedEvent> feed;
  vthread::Receiver<FanNotice> notices;
  vthread::Receiver<FanOutReport> reports;
  std::vector<std::size_t> levels;
  std::mutex levels_mu;
  std::optional<velto_base::thread::Thread> thread;

  // A feed capacity of 1 makes the feed full after one unread event. The first report is what the
  // initial source answers when it ends; reopened runs take theirs from the opener.
  FanRig(MeetingTrack track, std::size_t feed_capacity = 64, std::expected<TrackCaptureReport, std::string> first_report = TrackCaptureReport{}) {
    TrackFanState st;
    st.track = track;
    // Poll interval, reopen back-off and finish deadline, in that order, cut far below their
    // defaults so that a reopen takes milliseconds.
    st.settings = {1ms, 5ms, 100ms};
    auto [src_tx, src_rx] = vthread::make_channel<TrackBlock>(kSourceChannelBlocks);
    source = std::move(src_tx);
    st.source = std::move(src_rx);
    st.source_handle = std::make_unique<ScriptedSource>(std::move(first_report));
    auto [stop_tx, stop_rx] = vthread::make_channel<std::monostate>();
    stop_requests = std::move(stop_tx);
    st.stop_requests = std::move(stop_rx);
    st.opener = opener;
    st.failed = std::make_shared<std::atomic<bool>>(false);
    auto [spool_tx, spool_rx] = vthread::make_channel<TrackBlock>(4096);
    spool = std::move(spool_rx);
    // Two blocks fit; since nobody reads them, each later block is lost to this consumer.
    auto [stall_tx, stall_rx] = vthread::make_channel<TrackBlock>(2);
    stalled = std::move(stall_rx);
    // Positional fields: sender, notify_lost, name, dropped, release_at_stop. The spool's loss is
    // to be notified, the speaker's is not.
    st.consumers.push_back(FanConsumer{std::move(spool_tx), true, "spool", 0, true});
    st.consumers.push_back(FanConsumer{std::move(stall_tx), false, "speaker", 0, false});
    // One mark at a time: a test's next mark goes in only once the fan has taken the one before.
    auto [mark_tx, mark_rx] = vthread::make_channel<PauseMark>(1);
    marks = std::move(mark_tx);
    st.pause_marks = std::move(mark_rx);
    auto [feed_tx, feed_rx] = vthread::make_channel<TrackFeedEvent>(feed_capacity);
    feed = std::move(feed_rx);
    st.feed = std::move(feed_tx);
    auto [notice_tx, notice_rx] = vthread::make_channel<FanNotice>();
    notices = std::move(notice_rx);
    st.notices = std::move(notice_tx);
    auto [report_tx, report_rx] = vthread::make_channel<FanOutReport>();
    reports = std::move(report_rx);
    st.report = std::move(report_tx);
    st.stop = stop.get_token();
    st.recognition = recognition.get_token();
    st.flags = flags;
    st.clock = clock;
    st.session_start_ms = 10'000;
    st.stats = stats;
    if (track == MeetingTrack::Microphone) {
      // Called on the fan's thread through a pointer to the rig, so the rig must outlive that
      // thread and the list needs its lock.
      st.level = [this](std::span<const float> s) {
        std::lock_guard lock(levels_mu);
        levels.push_back(s.size());
      };
    }
    thread = std::move(*spawn_track_fan(std::move(st)));
  }
  // Some tests return while the fan is still running, so everything that can end it is signalled
  // before the join. The joinable check covers a test that has already joined. Joining here,
  // before the members are destroyed, keeps the level callback's target alive.
  ~FanRig() {
    recognition.request_stop();
    stop.request_stop();
    source.release();
    if (thread && thread->joinable()) (void)thread->join();
  }
  // A fatal assertion leaves only this helper, not the calling test.
  void send(TrackBlock b) { ASSERT_EQ(source.try_send(std::move(b)), vthread::TrySend::Sent); }
  // The figure is the end of the furthest block handled: a block at 0 with 160 samples raises it
  // to 160. It only rises, so waiting for at least the value cannot miss it.
  void wait_high_water(std::uint64_t at_least) {
    ASSERT_TRUE(eventually([&] { return stats->high_water.load() >= at_least; }));
  }
  // Ends the source at a stop and waits for the report.
  FanOutReport stop_and_report() {
    // The stop must come before the release. A source that ends with no stop requested is treated
    // as a failed capture and reopened.
    stop.request_stop();
    source.release();
    FanOutReport r;
    EXPECT_EQ(reports.recv_until(std::chrono::steady_clock::now() + 30s, r), vthread::RecvStatus::Value);
    return r;
  }
  // Drains until the channel yields no more values, so call it once the fan is ending; otherwise
  // the last read waits out its 30 seconds. Reading also frees room in a small feed, which the fan
  // may then fill.
  std::vector<TrackFeedEvent> feed_events() {
    std::vector<TrackFeedEvent> out;
    TrackFeedEvent ev;
    while (feed.recv_until(std::chrono::steady_clock::now() + 30s, ev) == vthread::RecvStatus::Value) out.push_back(std::move(ev));
    return out;
  }
};

// Gives the order as short text, such as "a0 p160-480 m600". Audio shows its start alone, so a
// block's length has to be checked separately.
std::string kinds(const std::vector<TrackFeedEvent>& evs) {
  std::string out;
  for (const auto& e : evs) {
    if (!out.empty()) out += ' ';
    switch (e.kind) {
      case Kind::Audio:
        out += "a" + std::to_string(e.block.start);
        break;
      case Kind::PauseMark:
        out += "m" + std::to_string(e.mark.sample);
        break;
      case Kind::Paused:
        out += "p" + std::to_string(e.range.start) + "-" + std::to_string(e.range.end);
        break;
      case Kind::Dropped:
        out += "d" + std::to_string(e.range.start) + "-" + std::to_string(e.range.end);
        break;
    }
  }
  return out;
}

TEST(TrackFan, AStalledConsumerLosesOnlyItsOwnBlocksAndAGoneOneIsReportedOnce) {
  FanRig rig(MeetingTrack::System);
  rig.flags->paused_total_ms = 500;
  rig.clock->advance(2'000);
  for (std::uint64_t i = 0; i < 5; ++i) rig.send(fan_block(i * 160));
  // Five blocks of 160 end at 800. All must have reached the spool before it is released, or more
  // than one would count as dropped.
  rig.wait_high_water(800);
  rig.spool.release();  // the spool writer ended
  rig.send(fan_block(800));
  rig.send(fan_block(960));
  rig.wait_high_water(1120);
  const auto report = rig.stop_and_report();
  // Seven blocks were sent. The speaker's channel holds two, so it loses five. The spool is
  // charged for block 800, which finds it gone, and not for block 960 after that.
  EXPECT_EQ(report.tap_drops, (std::vector<TapDrop>{{"spool", 1}, {"speaker", 5}}));
  EXPECT_EQ(kinds(rig.feed_events()), "a0 a160 a320 a480 a640 a800 a960");
  FanNotice notice;
  ASSERT_EQ(rig.notices.recv_until(std::chrono::steady_clock::now() + 30s, notice), vthread::RecvStatus::Value);
  EXPECT_EQ(notice.kind, FanNotice::Kind::ConsumerLost);
  EXPECT_EQ(notice.consumer, "spool");
  // 2'000 ms elapsed less 500 ms paused.
  EXPECT_EQ(notice.loss_ms, 1'500u);
  EXPECT_FALSE(rig.notices.try_recv());
  EXPECT_FALSE(report.track_lost);
}

TEST(TrackFan, FiguresCountOnlyRealAudioAtTheirThresholds) {
  struct Case {
    MeetingTrack track;
    float value;
    bool synthesized;
    bool counted;  // heard (system) or loud (microphone)
  };
  // The cases sit on the edges: a system block must exceed 0.0001 to be heard, while a microphone
  // block at exactly 0.02 is already loud. Synthesized blocks count for neither, however high
  // their value.
  const Case cases[] = {
      {MeetingTrack::System, 0.0001f, false, false}, {MeetingTrack::System, 0.00011f, false, true},
      {MeetingTrack::System, 0.5f, true, false},     {MeetingTrack::Microphone, 0.02f, false, true},
      {MeetingTrack::Microphone, 0.0199f, false, false}, {MeetingTrack::Microphone, 0.5f, true, false},
  };
  for (const auto& c : cases) {
    FanRig rig(c.track);
    rig.send(fan_block(0, 160, c.value, c.synthesized));
    rig.wait_high_water(160);
    const auto& cell = c.track == MeetingTrack::System ? rig.stats->system_heard_ms : rig.stats->mic_loud_ms;
    EXPECT_EQ(cell.load() != 0, c.counted) << c.value;
    if (c.track == MeetingTrack::System) {
      // Any real system block sets the first time, even the one at 0.0001 that is too quiet to
      // count as heard.
      EXPECT_EQ(rig.stats->first_system_ms.load() != 0, !c.synthesized);
    }
    if (c.track == MeetingTrack::Microphone) {
      std::lock_guard lock(rig.levels_mu);
      EXPECT_EQ(rig.levels.size(), c.synthesized ? 0u : 1u);
    }
  }
}

TEST(TrackFan, APauseReachesTheFeedAsOneRangeAndTheSpoolAsAPausedGap) {
  FanRig rig(MeetingTrack::Microphone);
  rig.send(fan_block(0));
  rig.wait_high_water(160);
  // Set only after block 0 has been handled, or that block could fall into the pause as well.
  rig.flags->paused = true;
  rig.send(fan_block(160));
  rig.send(fan_block(320));
  ASSERT_EQ(rig.marks.try_send(PauseMark{200}), vthread::TrySend::Sent);
  rig.wait_high_water(480);
  // The mark channel holds one, so this send succeeds only once mark 200 has been taken, while the
  // pause is still on. Resuming earlier could let that mark through to the feed.
  ASSERT_TRUE(eventually([&] { return rig.marks.try_send(PauseMark{0}) == vthread::TrySend::Sent; }));
  rig.flags->paused = false;
  rig.send(fan_block(480));
  rig.wait_high_water(640);
  ASSERT_TRUE(eventually([&] { return rig.marks.try_send(PauseMark{600}) == vthread::TrySend::Sent; }));
  ASSERT_TRUE(eventually([&] { return rig.feed.size() != 0 && rig.marks.try_send(PauseMark{0}) != vthread::TrySend::Full; }));
  rig.stop_and_report();
  // The zero marks only probe that the fan took the marks before them; one may land after
  // the resume, so they are left out of the order checked here.
  auto events = rig.feed_events();
  std::erase_if(events, [](const TrackFeedEvent& e) { return e.kind == Kind::PauseMark && e.mark.sample == 0; });
  const auto feed = kinds(events);
  // Finding the text at position 0 is a prefix test, so a mark after the resumed audio does not
  // matter. The withheld blocks 160 and 320 become one range, placed ahead of block 480.
  EXPECT_EQ(feed.rfind("a0 p160-480 a480", 0), 0u) << feed;
  EXPECT_EQ(feed.find("m200"), std::string::npos) << feed;
  std::vector<TrackBlock> spooled;
  while (auto b = rig.spool.try_recv()) spooled.push_back(std::move(*b));
  ASSERT_EQ(spooled.size(), 2u);
  EXPECT_FALSE(spooled[0].paused_before);
  // The spool gets no block for the pause; the first block after it carries the range.
  EXPECT_EQ(spooled[1].paused_before, (SampleRange{160, 480}));
}

TEST(TrackFan, ABusyFeedLosesAudioNotOrder) {
  FanRig rig(MeetingTrack::System, 1);
  rig.send(fan_block(0));
  rig.wait_high_water(160);
  for (std::uint64_t i = 1; i <= 3; ++i) rig.send(fan_block(i * 160));
  // All three blocks must be refused while a0 still fills the single slot, so the feed is not read
  // until the fan has passed 640.
  rig.wait_high_water(640);
  EXPECT_EQ(rig.stats->asr_dropped.load(), 3u);
  TrackFeedEvent first;
  ASSERT_TRUE(eventually([&] {
    auto e = rig.feed.try_recv();
    if (e) first = std::move(*e);
    return e.has_value();
  }));
  rig.send(fan_block(640));
  rig.wait_high_water(800);
  const auto report = rig.stop_and_report();
  EXPECT_EQ(kinds({first}), "a0");
  // The next accepted block simply starts later; no dropped range is announced for it.
  EXPECT_EQ(kinds(rig.feed_events()), "a640");
  EXPECT_EQ(report.asr_dropped, 3u);
}

TEST(TrackFan, ACutOffStopListsWhatTheFeedNeverReceived) {
  // Declared before the rig, so it is destroyed after the rig has joined the fan and can catch the
  // warning logged near the fan's end.
  velto_base::logging::CaptureSink logs;
  FanRig rig(MeetingTrack::Microphone, 1);
  rig.send(fan_block(0));
  rig.send(fan_block(160));  // refused: pending dropped 160..320
  rig.wait_high_water(320);
  rig.flags->paused = true;
  rig.send(fan_block(320));
  rig.wait_high_water(480);
  rig.flags->paused = false;
  rig.stop.request_stop();
  rig.send(fan_block(480));
  ASSERT_TRUE(eventually([&] { return rig.source.try_send(fan_block(640)) == vthread::TrySend::Sent; }));
  // The feed is still full with a0. Stopping recognition now means nothing more is offered, so
  // what was owed ends up in the warning.
  rig.recognition.request_stop();
  rig.source.release();
  FanOutReport report;
  ASSERT_EQ(rig.reports.recv_until(std::chrono::steady_clock::now() + 30s, report), vthread::RecvStatus::Value);
  // The report comes before the fan's last offers to the feed: reading the feed before the fan
  // has ended would make room for them.
  ASSERT_TRUE(rig.thread->join());
  EXPECT_EQ(kinds(rig.feed_events()), "a0");
  const auto warns = logs.find("the ASR feed was cut off before it took what it was owed");
  ASSERT_EQ(warns.size(), 1u);
  EXPECT_EQ(warns[0].field("track"), "mic");
  // Blocks that beat the pump to the source are owed too and listed after the ranges.
  EXPECT_EQ(warns[0].field("undelivered").rfind("dropped 160..320 paused 320..480", 0), 0u) << warns[0].field("undelivered");
}

TEST(TrackFan, AFailedCaptureIsFilledWithSilenceReopenedOnceThenLost) {
  TrackCaptureReport failed;
  failed.failure = "the stream failed";
  // The capture counted 400 samples but only 160 were delivered. The fan fills 160..400 with 240
  // samples of silence and reopens at 400.
  failed.samples = 400;
  failed.processed_samples = 16'000;
  failed.gaps = {{10, 20, true}, {30, 40, false}};
  FanRig rig(MeetingTrack::Microphone, 64, failed);
  // The reopened run fails too. This is set before the source ends, because the fan's thread reads
  // it when it reopens.
  rig.opener->next_reports = {failed};
  rig.send(fan_block(0));
  rig.wait_high_water(160);
  rig.source.release();
  ASSERT_TRUE(eventually([&] { return rig.opener->opens() == 1; }));
  EXPECT_EQ(rig.opener->first_samples[0], 400u);
  {
    std::lock_guard lock(rig.opener->mu);
    ASSERT_EQ(rig.opener->senders[0].try_send(fan_block(400)), vthread::TrySend::Sent);
    rig.opener->senders[0].release();
  }
  FanOutReport report;
  ASSERT_EQ(rig.reports.recv_until(std::chrono::steady_clock::now() + 30s, report), vthread::RecvStatus::Value);
  EXPECT_TRUE(report.track_lost);
  EXPECT_EQ(rig.opener->opens(), 1u);
  ASSERT_TRUE(report.capture);
  // Both runs are added up: twice 16'000 processed samples at 16 per millisecond make 2'000 ms.
  EXPECT_EQ(report.capture->audio_ms, 2'000u);
  const auto feed = rig.feed_events();
  EXPECT_EQ(kinds(feed), "a0 a160 a400");
  EXPECT_TRUE(feed[1].block.synthesized);
  EXPECT_EQ(feed[1].block.samples.size(), 240u);
  FanNotice gaps;
  ASSERT_EQ(rig.notices.recv_until(std::chrono::steady_clock::now() + 30s, gaps), vthread::RecvStatus::Value);
  ASSERT_EQ(gaps.gaps.size(), 2u);
  // The synthesized gap is reported as silent, with nothing unrecoverable; the other one is a
  // capture loss.
  EXPECT_EQ(gaps.gaps[0].kind, store::GapKind::Silent);
  EXPECT_TRUE(gaps.gaps[0].unrecoverable.empty());
  EXPECT_EQ(gaps.gaps[1].kind, store::GapKind::CaptureLoss);
  FanNotice tail;
  ASSERT_EQ(rig.notices.recv_until(std::chrono::steady_clock::now() + 30s, tail), vthread::RecvStatus::Value);
  EXPECT_EQ(tail.gaps.at(0).range, (store::Range{160, 400}));
}

TEST(TrackFan, AStopDuringTheBackOffEndsTheTrackNormally) {
  FanRig rig(MeetingTrack::System);
  rig.opener->refuse = true;
  rig.send(fan_block(0));
  rig.wait_high_water(160);
  // The stop is already set when the source ends, so the end counts as normal: no reopen, and the
  // track is not lost.
  rig.stop.request_stop();
  rig.source.release();
  FanOutReport report;
  ASSERT_EQ(rig.reports.recv_until(std::chrono::steady_clock::now() + 30s, report), vthread::RecvStatus::Value);
  EXPECT_FALSE(report.track_lost);
  EXPECT_EQ(rig.opener->opens(), 0u);
  ASSERT_TRUE(report.capture);
}

TEST(TrackFan, UndeliveredEventsAreDescribedInQueueOrder) {
  std::deque<TrackFeedEvent> q;
  q.push_back(TrackFeedEvent::audio(fan_block(0, 160)));
  q.push_back(TrackFeedEvent::pause_mark({5}));
  q.push_back(TrackFeedEvent::dropped({160, 320}));
  q.push_back(TrackFeedEvent::paused({320, 480}));
  // The pause mark leaves no text, as it covers no samples. An audio range ends at its start plus
  // its sample count.
  EXPECT_EQ(describe_undelivered(q), "audio 0..160 dropped 160..320 paused 320..480");
}

}  // namespace
}  // namespace velto_core::meeting::tracks
