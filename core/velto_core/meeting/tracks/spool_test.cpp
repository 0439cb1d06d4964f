/*
 * Runs spool writers in real temporary folders and compares what the stop report, the manifest on
 * disk and the PCM16 file say about the same track. A writer goes through a fixed order here:
 * create the spool, spawn the writer, hand blocks to its tap, let go of the tap, then wait for the
 * report. Captured log lines show what a failure tells the user and how often. Sample conversion,
 * late writers and folder creation have tests of their own.
 */
#include "velto_core/meeting/tracks/spool.hpp"

#include <sys/stat.h>

#include <cmath>
#include <future>
#include <limits>
#include <memory>

#include <gtest/gtest.h>

#include "velto_base/logging/log.hpp"
#include "velto_base/testing/eventually.hpp"
#include "velto_base/testing/read_file.hpp"
#include "velto_base/testing/temp_dir.hpp"
#include "velto_base/testing/unwritable_folder.hpp"
#include "velto_core/meeting/tracks/at_rest.hpp"

namespace velto_core::meeting::tracks {
namespace {

namespace vthread = velto_base::thread;
using namespace std::chrono_literals;

constexpr std::string_view kId = "01HZX3Y4V5W6X7Y8Z9A0B1C2D3";

// Times follow 16 samples per millisecond, so a start of 480 gives 30 ms. The default 0.25 is
// stored as exactly 8192, which lets tests compare the audio they read back with ==.
TrackBlock block(std::uint64_t start, std::size_t n, bool synthesized = false, float value = 0.25f) {
  TrackBlock b;
  b.start = start;
  b.samples.assign(n, value);
  b.at_ms = start / 16;
  b.synthesized = synthesized;
  return b;
}

// Each run needs a fresh folder, because creating a spool refuses one that already holds a
// manifest. dir is declared first and so destroyed last, after this object's hold on the spool is
// gone.
struct SpoolRun {
  velto_base::testing::TempDir dir;
  std::shared_ptr<Spool> spool;
  SpoolRun() {
    auto s = create_meeting_spool(dir.path(), kId);
    EXPECT_TRUE(s) << (s ? "" : spool_error_fmt(s.error()));
    spool = *s;
  }
  // Hands the blocks to a writer's tap of `track`, as the fan does, lets go of the tap and
  // waits for the writer's report.
  SpoolTrackReport write(std::vector<TrackBlock> blocks, MeetingTrack track = MeetingTrack::Microphone) {
    auto writer = spawn_spool_writer(spool, track);
    EXPECT_TRUE(writer);
    for (const auto& b : blocks) {
      // A refused block ends the feeding; the blocks after it are never offered to the tap.
      if (!writer->tap->take(b)) break;
    }
    // Has to come before the wait: the writer ends when its tap is let go, so in the other order
    // the wait would use up its 30 s and yield a timeout.
    writer->tap.reset();
    auto report = stop_spool_writer(std::move(writer->handle), 30s);
    EXPECT_TRUE(report) << (report ? "" : spool_error_fmt(report.error()));
    return report ? *report : SpoolTrackReport{};
  }
};

// samples is the track's end position, with missing audio counted in: a first block of 160 samples
// at 480 gives 640 samples and a gap from 0 to 480. Of the three gap reasons used here, only
// TapDrop makes the track incomplete.
TEST(SpoolWriter, GapsAndIncompleteFollowTheBlocks) {
  const SpoolGap drop0{{0, 480}, GapReason::TapDrop};
  struct Case {
    const char* name;
    std::vector<TrackBlock> blocks;
    std::vector<SpoolGap> gaps;
    bool incomplete;
    std::uint64_t samples;
  };
  // Starts at 1000 when 200 samples are written, but the pause explains only 200 to 900. The
  // remaining 900 to 1000 must show up as a TapDrop gap, and the track ends at 1100.
  auto after_pause = block(1000, 100);
  after_pause.paused_before = SampleRange{200, 900};
  // The empty block at 200 must not split the loss around it, which stays one gap from 100 to 300.
  // Three adjoining synthesized blocks likewise merge into 0 to 480, while a loss followed by
  // synthesized audio stays two gaps because the reasons differ.
  std::vector<Case> cases = {
      {"late first block", {block(480, 160)}, {drop0}, true, 640},
      {"empty block, then a later one", {block(0, 100), block(200, 0), block(300, 10)}, {{{100, 300}, GapReason::TapDrop}}, true, 310},
      {"synthesized run", {block(0, 160, true), block(160, 160, true), block(320, 160, true)}, {{{0, 480}, GapReason::Synthesized}}, false, 480},
      {"synthesized after a loss", {block(480, 160, true)}, {drop0, {{480, 640}, GapReason::Synthesized}}, true, 640},
      // Skipped while paused: a gap of its own that leaves the track complete.
      {"pause only", {block(0, 200), [] { auto b = block(900, 10); b.paused_before = SampleRange{200, 900}; return b; }()},
       {{{200, 900}, GapReason::Paused}}, false, 910},
      {"pause with a loss after it", {block(0, 200), after_pause},
       {{{200, 900}, GapReason::Paused}, {{900, 1000}, GapReason::TapDrop}}, true, 1100},
  };
  for (auto& c : cases) {
    SpoolRun run;
    const auto report = run.write(c.blocks);
    EXPECT_EQ(report.gaps, c.gaps) << c.name;
    EXPECT_EQ(report.incomplete, c.incomplete) << c.name;
    EXPECT_EQ(report.samples, c.samples) << c.name;
    EXPECT_EQ(report.state.kind, SpoolStateKind::Stopped) << c.name;
    const auto at_rest = read_spool_manifest(run.spool->folder());
    ASSERT_TRUE(at_rest.manifest) << c.name;
    // Entry 0 is the microphone, the track that write() uses by default; entry 1 is the system
    // track.
    const auto& entry = at_rest.manifest->tracks[0];
    EXPECT_EQ(entry.samples, report.samples) << c.name;
    EXPECT_EQ(entry.gaps, report.gaps) << c.name;
    EXPECT_EQ(entry.state, report.state) << c.name;
    EXPECT_EQ(*spool_track_sample_count(run.spool->folder(), MeetingTrack::Microphone), c.samples) << c.name;
    // Zeros where audio was missing, the block's value where it arrived.
    const auto audio = read_spool_pcm_range(run.spool->folder(), MeetingTrack::Microphone, 0, c.samples);
    ASSERT_TRUE(audio);
    // Synthesized gaps are left out because their blocks brought samples of 0.25, so the file
    // holds no zeros there.
    for (const auto& g : c.gaps) {
      if (g.reason != GapReason::Synthesized) {
        EXPECT_EQ((*audio)[g.range.start], 0.0f) << c.name;
      }
    }
    // The last block of each case has samples, so the file must end in the block value and not in
    // filler.
    EXPECT_EQ(audio->back(), 0.25f) << c.name;
  }
}

// The second block starts at 50 although 100 samples are written. The track keeps those 100
// samples, and the same error text must appear in the report's state, the manifest and the single
// log line.
TEST(SpoolWriter, ABlockThatGoesBackStopsSpoolingAndFailsTheTrack) {
  velto_base::logging::CaptureSink logs;
  SpoolRun run;
  const auto report = run.write({block(0, 100), block(50, 10), block(100, 10)}, MeetingTrack::System);
  const std::string text = "a chunk starts at sample 50 after 100 samples were written";
  EXPECT_EQ(report.state, SpoolState::failed(0, text));
  EXPECT_TRUE(report.incomplete);
  EXPECT_EQ(report.samples, 100u);
  const auto events = logs.find("spooling stopped; transcription continues and the track is marked incomplete");
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].field("error"), text);
  EXPECT_EQ(events[0].field("track"), "system");
  const auto manifest = read_spool_manifest(run.spool->folder()).manifest;
  ASSERT_TRUE(manifest);
  EXPECT_EQ(manifest->tracks[1].state, report.state);
  // No writer was started for the microphone, so its entry still has the state that creation gave
  // it.
  EXPECT_EQ(manifest->tracks[0].state.kind, SpoolStateKind::Recording);
}

// A folder that stops taking new files mid-meeting (a permission change, a read-only
// remount) costs the manifest its rewrites, never the audio: the open PCM16 file still takes
// every block, and the manifest is tried again at each checkpoint until it can be written.
TEST(SpoolWriter, AFolderThatTurnsUnwritableKeepsTheAudioAndRetriesTheManifest) {
  // The first pass keeps the folder locked until the writer has stopped; the second unlocks it and
  // waits for a rewrite to succeed.
  for (const bool writable_again : {false, true}) {
    velto_base::logging::CaptureSink logs;
    SpoolRun run;
    auto writer = spawn_spool_writer(run.spool, MeetingTrack::Microphone, {5ms, 10ms});
    ASSERT_TRUE(writer);
    const auto on_disk = [&] {
      const auto m = read_spool_manifest(run.spool->folder()).manifest;
      return m ? m->tracks[0].samples : 0;
    };
    ASSERT_TRUE(writer->tap->take(block(0, 1600)));
    // Fixes the last manifest written before the lock at 1600 samples. Without this wait the
    // folder could be locked before that checkpoint, and the 1600 expected on disk at the end
    // would not be certain.
    ASSERT_TRUE(velto_base::testing::eventually([&] { return on_disk() == 1600; }));
    velto_base::testing::UnwritableFolder locked(run.spool->folder());
    if (!locked.active()) GTEST_SKIP() << "this file system cannot make a folder unwritable";
    const std::string refused = "the spool manifest could not be rewritten; the audio is still spooled and the manifest is tried again at "
                                "the next checkpoint";
    ASSERT_TRUE(writer->tap->take(block(1600, 1600)));
    ASSERT_TRUE(velto_base::testing::eventually([&] { return !logs.find(refused).empty(); }));
    ASSERT_TRUE(writer->tap->take(block(3200, 1600)));
    if (writable_again) {
      locked.unlock();
      ASSERT_TRUE(velto_base::testing::eventually([&] { return !logs.find("the spool manifest is rewritten again").empty(); }));
    }
    writer->tap.reset();
    auto report = stop_spool_writer(std::move(writer->handle), 30s);
    ASSERT_TRUE(report) << spool_error_fmt(report.error());
    // A manifest that can't be rewritten must not fail the track: the state is Stopped and the
    // track complete in both passes, even where the manifest on disk is out of date.
    EXPECT_EQ(report->state.kind, SpoolStateKind::Stopped) << writable_again;
    EXPECT_FALSE(report->incomplete) << writable_again;
    EXPECT_EQ(report->samples, 4800u) << writable_again;
    EXPECT_EQ(*spool_track_sample_count(run.spool->folder(), MeetingTrack::Microphone), 4800u) << writable_again;
    EXPECT_EQ(logs.find(refused).size(), 1u) << writable_again;  // once, not at every checkpoint
    EXPECT_TRUE(logs.find("spooling stopped; transcription continues and the track is marked incomplete").empty()) << writable_again;
    // The manifest on disk is the last one that could be written.
    EXPECT_EQ(on_disk(), writable_again ? 4800u : 1600u);
    // With the folder still locked the writer's last checkpoint fails too, which is logged
    // separately from the earlier refusal.
    EXPECT_EQ(logs.find("the spool's final flush or checkpoint failed").size(), writable_again ? 0u : 1u);
  }
}

// 1.0 scales to 32768, one more than fits, and is limited to 32767, while -1.0 fits exactly. The
// inputs of 1.5 and -1.5 steps must give 2 and -2; truncation would give 1 and -1.
TEST(SpoolWriter, StoresSamplesRoundedAndLimited) {
  const std::pair<float, std::int16_t> cases[] = {{1.0f, 32767},  {-1.0f, -32768}, {0.5f, 16384}, {2.0f, 32767}, {-3.0f, -32768},
                                                  {std::numeric_limits<float>::quiet_NaN(), 0}, {1.5f / 32768.0f, 2}, {-1.5f / 32768.0f, -2}};
  for (const auto& [x, v] : cases) EXPECT_EQ(pcm16_from_float(x), v) << x;
}

TEST(SpoolWriter, CheckpointsWithoutAudioAndFilesAreTheUsersAlone) {
  SpoolRun run;
  auto writer = spawn_spool_writer(run.spool, MeetingTrack::Microphone, {5ms, 10ms});
  ASSERT_TRUE(writer);
  const auto manifest = run.spool->folder() / kManifestFile;
  // The tap is handed no block, so the file can only come back through a checkpoint made without
  // audio. The mode check below then sees the rewritten manifest, not the one from creation.
  std::filesystem::remove(manifest);
  EXPECT_TRUE(velto_base::testing::eventually([&] { return std::filesystem::exists(manifest); }));
  struct stat st{};
  ASSERT_EQ(::stat(run.spool->folder().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  for (const auto* name : {"manifest.json", "mic.pcm16"}) {
    ASSERT_EQ(::stat((run.spool->folder() / name).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u) << name;
  }
  writer->tap.reset();
  EXPECT_TRUE(stop_spool_writer(std::move(writer->handle), 30s));
}

TEST(SpoolWriter, AWriterThatDoesNotStopIsLeftRunning) {
  velto_base::logging::CaptureSink logs;
  SpoolRun run;
  auto writer = spawn_spool_writer(run.spool, MeetingTrack::System);
  ASSERT_TRUE(writer);
  // The tap is still held, so the writer has no reason to end and the short wait must run out. The
  // odd 1500 us also shows that the message rounds down.
  auto late = stop_spool_writer(std::move(writer->handle), 1500us);
  ASSERT_FALSE(late);
  EXPECT_EQ(late.error().kind, SpoolError::Kind::StopTimeout);
  EXPECT_EQ(spool_error_fmt(late.error()), "the spool writer did not stop within 1 ms");
  EXPECT_EQ(logs.find("the spool writer did not stop in time; the session's stop sequence continues without it (it may hold "
                      "the file open until the disk unblocks)")
                .at(0)
                .field("track"),
            "system");
  // The thread has moved from the handle into the error, which is now what keeps it joinable. The
  // tap must go before the join, or the join would wait for a writer that has no reason to end.
  ASSERT_TRUE(late.error().late_writer && late.error().late_writer->thread.joinable());
  writer->tap.reset();
  EXPECT_TRUE(late.error().late_writer->thread.join());
}

// The last hold of a late writer joins one that has ended by then, and leaves one that still
// runs after its last wait with a line in the log.
TEST(SpoolWriter, TheLastHoldOfALateWriterJoinsItOrSaysItIsLeft) {
  constexpr std::string_view kLeft = "a spool writer still had not stopped when its meeting let go of it; it is left to end alone";
  velto_base::logging::CaptureSink logs;
  auto ended = vthread::spawn("velto-test-ended-writer", [] {});
  ASSERT_TRUE(ended);
  auto hold = std::make_shared<LateWriter>(std::move(*ended));
  // Drops the only hold, which runs the LateWriter destructor. The thread's body is empty, so it
  // should end well within the last wait.
  hold.reset();
  EXPECT_FALSE(logs.contains(kLeft));

  // The thread captures its own copy of the shared future, so the state it waits on stays valid
  // even though nothing joins the thread.
  auto release = std::make_shared<std::promise<void>>();
  auto stuck = vthread::spawn("velto-test-stuck-writer", [released = release->get_future().share()] { released.wait(); });
  ASSERT_TRUE(stuck);
  hold = std::make_shared<LateWriter>(std::move(*stuck));
  // Blocks here while the destructor waits out kLastWait, 2 s, since the promise is fulfilled only
  // after the log has been checked.
  hold.reset();
  const auto left = logs.find(kLeft);
  ASSERT_EQ(left.size(), 1u);
  EXPECT_EQ(left.front().field("thread"), "velto-test-stuck-writer");
  release->set_value();
}

TEST(SpoolCreate, RefusesIdsThatAreNoUlidAndNeverOverwrites) {
  velto_base::testing::TempDir dir;
  // A path that climbs out of the folder, a lower-case ULID, an empty id and a short one. Each
  // must be refused before anything is created, which the empty folder confirms afterwards.
  for (std::string_view bad : {"../01HZX3Y4V5W6X7Y8Z9A0B1C2D3", "01hzx3y4v5w6x7y8z9a0b1c2d3", "", "x"}) {
    auto s = create_meeting_spool(dir.path(), bad);
    ASSERT_FALSE(s) << bad;
    EXPECT_EQ(s.error().kind, SpoolError::Kind::File) << bad;
  }
  EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
  ASSERT_TRUE(create_meeting_spool(dir.path(), kId));
  // Compared byte for byte, so a change in key order, spacing or default values fails here.
  EXPECT_EQ(velto_base::testing::read_file(dir.path() / kId / "manifest.json"),
            R"({"version":1,"meeting_id":"01HZX3Y4V5W6X7Y8Z9A0B1C2D3","tracks":[)"
            R"({"track":"microphone","pcm_file":"mic.pcm16","samples":0,"host_ms":0,"gaps":[],"incomplete":false,"state":"recording"},)"
            R"({"track":"system","pcm_file":"system.pcm16","samples":0,"host_ms":0,"gaps":[],"incomplete":false,"state":"recording"}]})");
  auto again = create_meeting_spool(dir.path(), kId);
  ASSERT_FALSE(again);
  EXPECT_EQ(spool_error_fmt(again.error()),
            (dir.path() / kId).string() + " already holds a spool manifest; a meeting's audio is never overwritten");
}

}  // namespace
}  // namespace velto_core::meeting::tracks
