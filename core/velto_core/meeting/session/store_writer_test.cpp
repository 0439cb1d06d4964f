/*
 * Checks the store writer in two ways. `StoreWriterTest` runs it on its own thread, feeds it
 * through channels and follows its progress by the events it publishes, because an event is the
 * sign that a message has been taken. `SpanBatchTest` has no thread: it calls the speaker span
 * functions directly on stored rows, so results are there on return. In the threaded tests,
 * settings must be made before `start`, and `finish` comes after the last message because it
 * closes the input.
 */
#include "velto_core/meeting/session/store_writer.hpp"

#include <algorithm>

#include <gtest/gtest.h>

#include "velto_base/logging/log.hpp"
#include "velto_base/testing/eventually.hpp"
#include "velto_core/meeting/session/session_test_support.hpp"

namespace velto_core::meeting::session {
namespace {

using velto_base::testing::eventually;
using testing::SessionFixture;
using testing::utterance_on;
namespace vthread = velto_base::thread;
using namespace std::chrono_literals;

// Moves new events into `seen` and counts over the whole list, so the result is a running total
// and looking for one kind does not lose the others. `index` is the position of the alternative in
// the event's variant.
std::size_t count_of(std::vector<MeetingEvent>& seen, EventReceiver& rx, std::size_t index) {
  while (auto e = rx.try_recv()) seen.push_back(std::move(*e));
  return static_cast<std::size_t>(std::ranges::count_if(seen, [&](const MeetingEvent& e) { return e.value.index() == index; }));
}

class StoreWriterTest : public SessionFixture {
 protected:
  StoreWriterTest() {
    EXPECT_TRUE(store_->insert_meeting(store::MeetingRecord{.id = id_}));
    hub_ = std::make_shared<MeetingEventHub>();
    events_ = hub_->subscribe();
    auto [tx, rx] = vthread::make_channel<FeedMessage>(kStoreChannelMessages);
    auto [ftx, frx] = vthread::make_channel<FlushRequest>();
    auto [rtx, rrx] = vthread::make_channel<StoreWriterReport>();
    auto [ntx, nrx] = vthread::make_channel<SessionNotice>(kNoticeCapacity);
    auto [stx, srx] = vthread::make_channel<LaneSpan>(4096);
    input_ = std::move(tx);
    flush_ = std::move(ftx);
    report_ = std::move(rrx);
    notices_ = std::move(nrx);
    spans_ = std::move(stx);
    // Filled by position, so the order here must follow the fields of `StoreWriterStart`. The
    // writer measures its flush interval on the fixture's clock, which lets a test pass it at
    // will.
    start_ = StoreWriterStart{std::move(rx), std::move(frx), std::move(rtx), std::move(ntx), dropped_, std::move(srx),
                              passes::SpeakerWriteContext{id_, store_, {}, {}, {}, std::nullopt}, hub_, 1000ms, &join_->clock, "Ada"};
  }
  // Moves `start_` away, so it can be called once per test.
  void start() { thread_ = *spawn_store_writer(std::move(start_)); }
  void send(Utterance u) { ASSERT_TRUE(input_.send(FeedMessage{FeedMessageKind::FinalUtterance, std::move(u)})); }
  // Releasing the only input sender closes the channel, which ends the writer's loop after its
  // last writes. The flush and span senders may stay open, since the loop does not wait for them.
  // Without a report an empty one is returned.
  StoreWriterReport finish() {
    input_.release();
    auto r = report_.recv();
    (void)thread_.join();
    return r.value_or(StoreWriterReport{});
  }
  std::size_t events(std::size_t index) { return count_of(seen_, events_, index); }
  // Takes the notices out of the channel, so a second call returns only newer ones.
  std::vector<SessionNotice> notices() {
    std::vector<SessionNotice> out;
    while (auto n = notices_.try_recv()) out.push_back(std::move(*n));
    return out;
  }

  std::shared_ptr<MeetingEventHub> hub_;
  EventReceiver events_;
  std::vector<MeetingEvent> seen_;
  std::shared_ptr<std::atomic<std::uint64_t>> dropped_ = std::make_shared<std::atomic<std::uint64_t>>(0);
  vthread::Sender<FeedMessage> input_;
  vthread::Sender<FlushRequest> flush_;
  vthread::Receiver<StoreWriterReport> report_;
  vthread::Receiver<SessionNotice> notices_;
  vthread::Sender<LaneSpan> spans_;
  StoreWriterStart start_;
  StoreWriterWorker thread_;
};

// Positions in the event's variant; they must change with it if its alternatives are reordered.
constexpr std::size_t kUtteranceEvent = 2;
constexpr std::size_t kPartialEvent = 3;
constexpr std::size_t kSpeakerRowEvent = 5;

TEST_F(StoreWriterTest, TheSixtyFourthUtteranceIsWrittenAtOnce) {
  start();
  // One short of `kStoreBatchRows`, and the test does not advance the clock, so neither reason for
  // a write applies yet.
  for (std::uint64_t i = 1; i <= 63; ++i) send(utterance_on(MeetingTrack::Microphone, i, "x"));
  ASSERT_TRUE(eventually([&] { return events(kUtteranceEvent) == 63; }));
  // A partial after them comes back once the writer has done all it does with the 63rd.
  ASSERT_TRUE(input_.send(FeedMessage{FeedMessageKind::PartialUtterance, utterance_on(MeetingTrack::Microphone, 64, "x")}));
  ASSERT_TRUE(eventually([&] { return events(kPartialEvent) == 1; }));
  // The event for the 63rd row is published before that row joins the batch, so this check is only
  // meaningful after the partial has come back.
  EXPECT_EQ(store_->calls("put_utterances"), 0);
  send(utterance_on(MeetingTrack::Microphone, 64, "x"));
  ASSERT_TRUE(eventually([&] { return store_->list_utterances(id_)->size() == 64; }));
  // All 64 rows go in one call. The writer's last flush finds nothing pending and makes no second
  // one.
  EXPECT_EQ(store_->calls("put_utterances"), 1);
  EXPECT_EQ(finish().count, 64u);
}

TEST_F(StoreWriterTest, EachTrackGetsItsOwnRowOnceAndOnlyAWrittenRowIsAnnounced) {
  velto_base::logging::CaptureSink logs;
  // Refuses the first call only, so the system row fails and the microphone row goes through.
  store_->fail("put_speaker_row", 1);
  start();
  send(utterance_on(MeetingTrack::System, 1, "hello"));
  send(utterance_on(MeetingTrack::System, 2, "again"));
  send(utterance_on(MeetingTrack::Microphone, 3, "hi"));
  const auto report = finish();
  EXPECT_EQ(store_->calls("put_speaker_row"), 2);  // the failed sys-0, then mic; never sys-0 again
  auto rows = *store_->list_speaker_rows(id_);
  // A refused row is not tried again with the track's second utterance, so the system track ends
  // without one.
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].speaker, "mic");
  EXPECT_EQ(events(kSpeakerRowEvent), 1u);  // the row the store refused is not announced
  EXPECT_EQ(logs.find("a track's own speaker row could not be written")[0].field("track"), "system");
  // Lines stand in order of arrival. "Ada" is the display name given in the fixture; the system
  // track is "Them".
  EXPECT_EQ(report.transcript, "Them: hello\nThem: again\nAda: hi\n");
}

TEST_F(StoreWriterTest, AnExistingRowOfTheTrackIsLeftAlone) {
  // Puts the row in first, so the writer finds its local id taken and stops before both the write
  // and the event.
  ASSERT_TRUE(store_->put_speaker_row({passes::text_row_new(id_, MeetingTrack::Microphone)}));
  start();
  send(utterance_on(MeetingTrack::Microphone, 1, "hi"));
  (void)finish();
  EXPECT_EQ(store_->calls("put_speaker_row"), 1);  // the test's own
  EXPECT_EQ(events(kSpeakerRowEvent), 0u);
}

TEST_F(StoreWriterTest, TheFirstFailedBatchSendsTheTranscriptOnceAndNothingIsRetried) {
  velto_base::logging::CaptureSink logs;
  store_->fail("put_utterances");
  start();
  send(utterance_on(MeetingTrack::Microphone, 1, "one"));
  // The writer looks at flush requests before its input, so a request sent too early could be
  // answered while "one" is still queued.
  ASSERT_TRUE(eventually([&] { return events(kUtteranceEvent) == 1; }));
  auto [tx, rx] = vthread::make_channel<std::monostate>();
  ASSERT_TRUE(flush_.send(FlushRequest{std::move(tx)}));
  // Waiting for the reply closes the first batch, so "two" is sure to fall into a second.
  ASSERT_TRUE(rx.recv().has_value());
  send(utterance_on(MeetingTrack::System, 2, "two"));
  // Partials are only published. This one must not show in the count or the transcript.
  ASSERT_TRUE(input_.send(FeedMessage{FeedMessageKind::PartialUtterance, utterance_on(MeetingTrack::System, 3, "partial")}));
  const auto report = finish();
  EXPECT_TRUE(report.batch_failed);
  EXPECT_EQ(report.count, 2u);
  EXPECT_EQ(report.transcript, "Ada: one\nThem: two\n");
  // One call for each batch; trying the first again would make it three.
  EXPECT_EQ(store_->calls("put_utterances"), 2);
  EXPECT_EQ(logs.find("the utterance batch could not be written").size(), 2u);
  const auto sent = notices();
  ASSERT_EQ(sent.size(), 1u);
  // The notice was made at the first failure, so "two" is missing from it and appears only in the
  // report.
  EXPECT_EQ(std::get<SalvageNotice>(sent[0].value).text, "Ada: one\n");
}

TEST_F(StoreWriterTest, AnEmptyMeetingReportsNothingAndGapsReachTheSession) {
  start();
  // The range runs backwards on purpose: 500 to 100 must count as zero lost samples, not wrap
  // around.
  GapEvent loss{.track = MeetingTrack::System, .kind = store::GapKind::ConsumerLoss, .range = {500, 100}};
  ASSERT_TRUE(input_.send(FeedMessage{FeedMessageKind::Gap, loss}));
  const auto report = finish();
  EXPECT_EQ(report.count, 0u);
  EXPECT_EQ(report.transcript, "");
  const auto sent = notices();
  // A consumer loss makes two notices: the gap itself, then the number of samples lost.
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(std::get<ConsumerLossNotice>(sent[1].value).samples, 0u);
}

TEST_F(StoreWriterTest, SpansFlushThePendingUtterancesFirst) {
  start();
  // Row i covers samples from i × 16000 on, so the first is 16000 to 32000, exactly the stretch of
  // the span sent below.
  for (std::uint64_t i = 1; i <= 10; ++i) send(utterance_on(MeetingTrack::System, i, "x", i * 16000, i * 16000 + 16000));
  // Once all ten are published, the span can only meet rows that are pending or stored.
  ASSERT_TRUE(eventually([&] { return events(kUtteranceEvent) == 10; }));
  ASSERT_EQ(spans_.try_send(LaneSpan{.samples = {16000, 32000}, .speaker = 2, .track = MeetingTrack::System}), vthread::TrySend::Sent);
  // Exactly the flush interval, which is enough because the writer compares with "at least".
  join_->clock.advance(1s);
  ASSERT_TRUE(eventually([&] {
    auto stored = store_->list_utterances(id_);
    // "sys-2" is made from the span's track and speaker number. It can only appear if the row was
    // stored before the span was applied.
    return stored && stored->size() == 10 && (*stored)[0].attribution == store::Attribution::attributed("sys-2");
  }));
  (void)finish();
  // The interval writes the ten rows. The span step then finds nothing pending, and its
  // attribution goes through the other store call.
  EXPECT_EQ(store_->calls("put_utterances"), 1);
  EXPECT_EQ(store_->calls("put_utterance_batch"), 1);
  auto sent = notices();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_TRUE(std::holds_alternative<SpeakerReadyNotice>(sent[0].value));
}

// Applies spans on the test's own thread, without the writer, so settling and refusals can be
// tried one at a time.
class SpanBatchTest : public SessionFixture {
 protected:
  SpanBatchTest() {
    EXPECT_TRUE(store_->insert_meeting(store::MeetingRecord{.id = id_}));
    events_ = hub_.subscribe();
  }
  // Built anew for each call, with a bank of one known voice: person "p1", named "Grace".
  passes::SpeakerWriteContext context() {
    speaker::runs::VoiceBank bank(1);
    bank[0].person = "p1";
    bank[0].name = "Grace";
    return passes::SpeakerWriteContext{id_, store_, {}, bank, {}, "space"};
  }
  void write(const std::vector<LaneSpan>& spans, bool settle) {
    std::vector<passes::SpeakerSpanInput> inputs;
    for (const auto& s : spans) inputs.push_back(speaker_span_input(s));
    passes::write_speaker_span_batch(context(), hub_events(hub_), inputs, settle, false, {});
  }
  // Stores one utterance, applies the spans and reads the row back by its id. A row that is not
  // found gives a default attribution, which fails the comparison.
  store::Attribution attribution_after(std::vector<LaneSpan> spans, Utterance u, bool settle = false) {
    EXPECT_TRUE(store_->put_utterances({u}));
    write(spans, settle);
    auto stored = *store_->list_utterances(id_);
    auto it = std::ranges::find_if(stored, [&](const Utterance& s) { return s.id == u.id; });
    return it == stored.end() ? store::Attribution{} : it->attribution;
  }
  MeetingEventHub hub_;
  EventReceiver events_;
};

LaneSpan sys_span(std::uint64_t start, std::uint64_t end, std::uint32_t speaker) {
  return LaneSpan{.samples = {start, end}, .speaker = speaker, .track = MeetingTrack::System};
}

// Each utterance is 1000 samples long, so a span of 600 covers 60%. Exactly half is not enough,
// and settling accepts 450 but not 390. Speakers do not add up: 300 and 350 from two of them leave
// the row provisional. Settling leaves an attributed row alone, and a human's correction stands
// even under full cover, while an automatic one gives way.
TEST_F(SpanBatchTest, CoverDecidesTheSpeaker) {
  struct Case {
    const char* name;
    std::vector<LaneSpan> spans;
    bool settle;
    store::Attribution before;
    store::Attribution after;
  };
  const auto prov = store::Attribution::provisional(MeetingTrack::System);
  const std::vector<Case> cases{
      {"60% by one span", {sys_span(0, 600, 1)}, false, prov, store::Attribution::attributed("sys-1")},
      {"exactly half", {sys_span(0, 500, 1)}, false, prov, prov},
      {"30% and 35%", {sys_span(0, 300, 1), sys_span(300, 650, 2)}, true, prov, prov},
      {"45% settles", {sys_span(0, 450, 1)}, true, prov, store::Attribution::attributed("sys-1")},
      {"45% without settling", {sys_span(0, 450, 1)}, false, prov, prov},
      {"39% never", {sys_span(0, 390, 1)}, true, prov, prov},
      {"attributed, 45%, not overridable", {sys_span(0, 450, 1)}, true, store::Attribution::attributed("sys-3"),
       store::Attribution::attributed("sys-3")},
      {"a human's correction", {sys_span(0, 1000, 1)}, false, store::Attribution::corrected("sys-3", true),
       store::Attribution::corrected("sys-3", true)},
      {"an automatic correction", {sys_span(0, 1000, 1)}, false, store::Attribution::corrected("sys-3", false),
       store::Attribution::attributed("sys-1")},
  };
  std::uint64_t seq = 1;
  for (const auto& c : cases) {
    auto u = utterance_on(MeetingTrack::System, seq, "words", 0, 1000);
    u.id.meeting_id = id_;
    u.attribution = c.before;
    // Each case on its own stretch of the track.
    const std::uint64_t shift = seq * 10'000;
    u.samples = {shift, shift + 1000};
    auto spans = c.spans;
    for (auto& s : spans) s.samples = {s.samples.start + shift, s.samples.end + shift};
    EXPECT_EQ(attribution_after(spans, u, c.settle), c.after) << c.name;
    ++seq;
  }
}

TEST_F(SpanBatchTest, ThreeRefusalsGiveUpButTheRowsAreStillWritten) {
  velto_base::logging::CaptureSink logs;
  auto u = utterance_on(MeetingTrack::System, 1, "words", 0, 1000);
  u.id.meeting_id = id_;
  ASSERT_TRUE(store_->put_utterances({u}));
  // Five refusals are prepared and three are used, so it is the writer that stops trying, not the
  // fake that runs out.
  store_->moved("put_utterance_batch", 5);
  // Two spans belong to speaker 1 and one to nobody, so three spans make two rows.
  write({sys_span(0, 1000, 1), sys_span(0, 900, 1), sys_span(0, 1000, kNoSpeaker)}, false);
  EXPECT_EQ(store_->calls("put_utterance_batch"), 3);
  auto warn = logs.find("a speaker span batch was refused every time another writer moved a row; the next flush and the refine re-emit these spans");
  ASSERT_EQ(warn.size(), 1u);
  EXPECT_EQ(warn[0].field("attempts"), "3");
  auto rows = *store_->list_speaker_rows(id_);
  ASSERT_EQ(rows.size(), 2u);
  // The local id is the speaker number plus one on the system track, so speaker 1 has 2.
  EXPECT_EQ(rows[0].local_id, 2u);
  // 4294967295 plus one. The id must be wider than 32 bits, or this row would wrap to zero, the
  // local id used for the microphone.
  EXPECT_EQ(rows[1].local_id, 4294967296u);
  EXPECT_EQ(rows[1].speaker, "sys-4294967295");
}

TEST_F(SpanBatchTest, RowsTheStoreRefusedAreNotAnnounced) {
  velto_base::logging::CaptureSink logs;
  // Refuses the first write only; the second one below must succeed and be announced.
  store_->fail("put_speaker_row", 1);
  write({LaneSpan{.samples = {0, 10}, .speaker = 0, .track = MeetingTrack::Microphone}}, false);
  EXPECT_TRUE(logs.contains("a speaker row could not be written"));
  // An event here would tell listeners of a row the store does not hold.
  EXPECT_FALSE(events_.try_recv().has_value());
  passes::write_speaker_row(context(), hub_events(hub_), MeetingTrack::System, 1, {speaker::runs::Decision::Accept, "p1"}, {0.5f}, "space", 9000);
  auto e = events_.try_recv();
  ASSERT_TRUE(e.has_value());
  const auto& row = std::get<SpeakerAssignment>(e->value);
  EXPECT_EQ(row.speaker, "sys-1");
  ASSERT_TRUE(row.link.has_value());
  // The call passes only "p1"; the name is looked up in the context's bank.
  EXPECT_EQ(row.link->name, "Grace");
}

}  // namespace
}  // namespace velto_core::meeting::session
