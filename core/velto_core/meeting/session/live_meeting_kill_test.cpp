// A meeting whose recording process is killed outright: another process finds the row still
// recording and a readable spool holding every block the spools' taps took, and the recovery at
// the next idle moment finishes it.
#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <random>
#include <thread>

#include <fmt/format.h>

#include "velto_base/testing/eventually.hpp"
#include "velto_base/testing/temp_dir.hpp"
#include "velto_core/capture/capture_test_support.hpp"
#include "velto_core/meeting/session/live_workers.hpp"
#include "velto_core/meeting/session/session_test_support.hpp"
#include "velto_core/meeting/feed/feed_test_support.hpp"
#include "velto_core/meeting/recover/recover.hpp"
#include "velto_core/meeting/store/database.hpp"
#include "velto_core/meeting/tracks/at_rest.hpp"
#include "velto_core/meeting/tracks/manifest.hpp"
#include "velto_platform/child_process/linux_child_process.hpp"

namespace velto_core::meeting::session {
namespace {

namespace audio = velto_platform::audio;
using namespace std::chrono_literals;

constexpr std::string_view kKilledMeeting = "01J0000000000000000000K9XZ";

struct ScriptedModel final : asr_feed::SharedStreamingModel {
  std::string_view model_id() const override { return "streaming-test"; }
  std::expected<std::unique_ptr<velto_asr::StreamingAsrEngine>, velto_asr::AsrError> open_stream() const override {
    return asr_feed::testing::scripted_stream({}, std::make_shared<asr_feed::testing::ScriptedStreamLog>());
  }
};

// How many times faster than real time the fake devices deliver (VELTO_KILL_PACE, 1 when unset):
// a fast pace beside a CPU hog is how the kill is tried on a starved machine.
std::uint32_t kill_pace() {
  const char* pace = std::getenv("VELTO_KILL_PACE");
  const int n = pace ? std::atoi(pace) : 1;
  return n > 0 ? static_cast<std::uint32_t>(n) : 1;
}

// A second of tone, then two and a half of silence, over and over: the feed closes an
// utterance in every pause.
audio::FakeScript talk(std::uint32_t rate, std::uint16_t channels, double freq) {
  audio::FakeScript script;
  const auto tone = audio::fake_f32(capture::testing::sine(freq, rate, rate / 100, 0.3, channels));
  const auto quiet = audio::fake_f32(std::vector<float>(static_cast<std::size_t>(rate / 100) * channels, 0.0F));
  for (int i = 0; i < 100; ++i) script.events.push_back(tone);
  for (int i = 0; i < 250; ++i) script.events.push_back(quiet);
  script.repeat = true;
  script.interval = std::chrono::microseconds(10000 / kill_pace());
  return script;
}

// Per track, the end of the last block the spool's tap took (and so wrote into the file), in a
// shared file mapping that outlives a kill.
struct WriterMarks {
  std::atomic<std::uint64_t> taken[2];
};

WriterMarks* map_writer_marks(const std::filesystem::path& file) {
  const int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0 || ::ftruncate(fd, sizeof(WriterMarks)) != 0) return nullptr;
  void* at = ::mmap(nullptr, sizeof(WriterMarks), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  ::close(fd);
  return at == MAP_FAILED ? nullptr : static_cast<WriterMarks*>(at);
}

// The spool's tap as the fan holds it, marking each block once the tap has taken it.
class MarkedTap final : public tracks::BlockSink {
 public:
  MarkedTap(std::unique_ptr<tracks::BlockSink> inner, std::atomic<std::uint64_t>* mark) : inner_(std::move(inner)), mark_(mark) {}
  bool take(const TrackBlock& block) override {
    if (!inner_->take(block)) return false;
    mark_->store(block.start + block.samples.size());
    return true;
  }

 private:
  std::unique_ptr<tracks::BlockSink> inner_;
  std::atomic<std::uint64_t>* mark_;
};

// The program's workers, with each track's spool tap marked.
class MarkedSpoolWorkers final : public testing::ForwardingWorkers {
 public:
  MarkedSpoolWorkers(std::shared_ptr<LiveMeetingWorkers> live, WriterMarks* marks) : ForwardingWorkers(std::move(live)), marks_(marks) {}
  std::expected<tracks::SpoolWriter, std::string> spawn_spool(std::shared_ptr<tracks::Spool> spool, MeetingTrack track) override {
    auto writer = inner_->spawn_spool(std::move(spool), track);
    if (writer) writer->tap = std::make_unique<MarkedTap>(std::move(writer->tap), &marks_->taken[track_index(track)]);
    return writer;
  }

 private:
  WriterMarks* marks_;
};

// Run as a separate process by the test below: records a meeting through the program's workers
// on a fake audio host, with the real clocks, until it is killed.
TEST(LiveMeetingKill, RecorderRole) {
  const char* folder = std::getenv("VELTO_KILLED_MEETING_FOLDER");
  if (!folder) GTEST_SKIP() << "only run by the kill test";
  auto db = store::open_meeting_database(std::filesystem::path(folder) / "meetings");
  ASSERT_TRUE(db);
  auto host = std::make_shared<audio::FakeHost>();
  host->add_device(capture::testing::mic("mic", "Desk Mic", 48000, 1));
  host->add_device(capture::testing::speaker("spk", "Speakers", 44100, 2));
  host->set_default(audio::Direction::Input, "mic");
  host->set_default(audio::Direction::Output, "spk");
  host->set_script("mic", talk(48000, 1, 300.0));
  host->set_script("spk", talk(44100, 2, 700.0));

  LiveWorkerSources sources;
  sources.meeting_id = std::string(kKilledMeeting);
  auto model = std::make_shared<ScriptedModel>();
  sources.load_model = [model]() -> std::expected<LoadedStreamingModel, std::string> { return LoadedStreamingModel{model, {}}; };
  sources.host = host;
  for (auto& selection : sources.selections) selection.order = {capture::testing::system_default()};

  MeetingSessionConfig c;
  c.meeting_id = std::string(kKilledMeeting);
  c.store = *db;
  c.clock = boot_clock();
  c.join_clock = real_join_clock();
  auto* marks = map_writer_marks(std::filesystem::path(folder) / "writer-marks");
  ASSERT_NE(marks, nullptr);
  c.workers = std::make_shared<MarkedSpoolWorkers>(std::make_shared<LiveMeetingWorkers>(std::move(sources)), marks);
  c.passes = std::make_shared<PostStopPasses>();
  c.registry = std::make_shared<SessionRegistry>();
  c.registry->active_meeting_sessions = 1;
  c.engine.meeting_claim->store(true);
  c.wall_unix_ms = [] { return std::uint64_t{1'766'000'000'000}; };
  auto [tx, rx] = vthread::make_channel<SessionControl>();
  std::thread session([&, rx = std::move(rx)]() mutable { (void)run_session_thread(std::move(rx), std::move(c), std::make_shared<MeetingEventHub>()); });
  session.detach();
  std::this_thread::sleep_for(1h);
}

TEST(LiveMeetingKill, AKilledRecordingIsFinishedByTheRecoveryAtIdle) {
  velto_base::testing::TempDir dir;
  char self[4096] = {};
  ASSERT_GT(::readlink("/proc/self/exe", self, sizeof self - 1), 0);
  auto spawner = velto_platform::child_process::linux_process_spawner();
  auto recorder = spawner->spawn({self,
                                  {"--gtest_filter=LiveMeetingKill.RecorderRole"},
                                  {{"VELTO_KILLED_MEETING_FOLDER", dir.path().string()},
                                   {"VELTO_KILL_PACE", std::to_string(kill_pace())},
                                   {"PATH", "/usr/bin:/bin"}},
                                  false,
                                  false});
  ASSERT_TRUE(recorder) << recorder.error();

  // Both tracks spooled past a checkpoint and some of their text stored, then the kill.
  auto db = store::open_meeting_database(dir.path() / "meetings");
  ASSERT_TRUE(db);
  const auto folder = dir.path() / "meetings" / std::string(kKilledMeeting);
  // A loaded machine starts the recorder slowly: its first pause with text may take a while.
  auto ready = [&] {
    if (!std::filesystem::exists(folder / "manifest.json")) return false;
    const auto m = tracks::read_spool_manifest(folder).manifest;
    if (!m || std::ranges::any_of(m->tracks, [](const auto& t) { return t.samples < 3 * asr_feed::kGrain; })) return false;
    auto rows = (*db)->list_utterances(kKilledMeeting);
    return rows && !rows->empty();
  };
  bool recording = false;
  for (int i = 0; i < 1200 && !recording; ++i) {
    recording = ready();
    if (!recording) std::this_thread::sleep_for(100ms);
  }
  auto* marks = map_writer_marks(dir.path() / "writer-marks");
  ASSERT_NE(marks, nullptr);
  // The kill lands anywhere between two checkpoints, not just after the one that was seen: once
  // up to a second more of the microphone has been taken by its spool's tap.
  if (recording) {
    const auto mic = track_index(MeetingTrack::Microphone);
    const std::uint64_t until = marks->taken[mic].load() + std::random_device{}() % 16000;
    (void)velto_base::testing::eventually([&] { return marks->taken[mic].load() >= until; });
  }
  ::kill(static_cast<pid_t>((*recorder)->pid()), SIGKILL);
  ASSERT_TRUE((*recorder)->wait_for(30s));
  ASSERT_TRUE(recording) << "the recorder never reached a checkpoint with text";

  auto row = (*db)->get_meeting(kKilledMeeting);
  ASSERT_TRUE(row && *row);
  EXPECT_EQ((*row)->state, store::MeetingState::recording());
  const auto manifest = tracks::read_spool_manifest(folder).manifest;
  ASSERT_TRUE(manifest);
  // Where each track's last sound lies in what reached the disk.
  std::map<MeetingTrack, std::uint64_t> last_sound;
  for (const auto& t : manifest->tracks) {
    const auto on_disk = tracks::spool_track_sample_count(folder, t.track);
    ASSERT_TRUE(on_disk);
    // Every block the tap took reached the kernel before the fan went on, whether or not the
    // writer thread ran since.
    const auto taken = marks->taken[track_index(t.track)].load();
    std::printf("[ kill     ] %s: %llu samples taken by the spool, %llu in the file, %llu lost\n", std::string(track_label(t.track)).c_str(),
                static_cast<unsigned long long>(taken), static_cast<unsigned long long>(*on_disk),
                static_cast<unsigned long long>(taken > *on_disk ? taken - *on_disk : 0));
    EXPECT_GE(*on_disk, taken) << track_label(t.track);
    const auto audio = tracks::read_spool_pcm_range(folder, t.track, 0, *on_disk);
    ASSERT_TRUE(audio);
    for (std::uint64_t i = 0; i < audio->size(); ++i) {
      if (std::abs((*audio)[i]) > 0.05F) last_sound[t.track] = i + 1;
    }
  }

  struct Model final : recover::MeetingModelSource {
    std::string model_id() const override { return "streaming-test"; }
    std::expected<passes::StreamOpener, std::string> load() override {
      return passes::StreamOpener([] { return ScriptedModel{}.open_stream(); });
    }
  };
  recover::RecoveryContext ctx;
  ctx.store = *db;
  ctx.slots = std::make_shared<passes::ExclusiveSlots>();
  ctx.state = std::make_shared<recover::RecoveryState>();
  ctx.meeting_model = std::make_shared<Model>();
  ctx.idle_poll = 1ms;
  auto run = recover::recover_meetings_at_idle(ctx);
  ASSERT_TRUE(run);
  ASSERT_EQ(run->size(), 1u);

  const auto sealed = **(*db)->get_meeting(kKilledMeeting);
  EXPECT_EQ(sealed.state, store::MeetingState::interrupted(trace::InterruptReason::of(trace::InterruptReason::Kind::AppCrash)));
  ASSERT_EQ(sealed.tracks.size(), 2u);
  const auto utterances = *(*db)->list_utterances(kKilledMeeting);
  for (const auto& t : sealed.tracks) {
    // The audio at rest holds at least what the last checkpoint counted, compressed.
    std::uint64_t counted = 0;
    for (const auto& m : manifest->tracks) {
      if (m.track == t.track) counted = m.samples;
    }
    EXPECT_EQ(t.format, store::AudioFormat::Flac) << track_label(t.track);
    EXPECT_GE(t.samples, counted) << track_label(t.track);
    EXPECT_TRUE(std::filesystem::exists(folder / t.file)) << t.file;
    // The text reaches the track's last sound: the tail the recogniser never finished was
    // decoded from the spool.
    std::uint64_t text_end = 0;
    for (const auto& u : utterances) {
      if (u.track == t.track) text_end = std::max(text_end, u.samples.end);
    }
    EXPECT_GE(text_end + 8000, last_sound[t.track]) << track_label(t.track);
  }
  // Nothing is left for the next idle moment.
  auto again = recover::recover_meetings_at_idle(ctx);
  ASSERT_TRUE(again);
  EXPECT_TRUE(again->empty());

  // The store's file emptied beside the finished recording: the next start keeps its audio.
  ctx.store.reset();
  db->reset();
  std::filesystem::resize_file(dir.path() / "meetings" / "meetings.redb", 0);
  auto reopened = store::open_meeting_store(dir.path() / "meetings");
  ASSERT_TRUE(reopened) << reopened.error().text();
  for (const auto& t : sealed.tracks) EXPECT_TRUE(std::filesystem::exists(folder / t.file)) << t.file;
  EXPECT_EQ(*(*reopened)->unknown_recordings(), std::vector<std::string>{std::string(kKilledMeeting)});
}

}  // namespace
}  // namespace velto_core::meeting::session
