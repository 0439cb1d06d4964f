// A recording process killed at any moment leaves a spool that reads back: the manifest is one
// whole checkpoint, and the PCM16 file holds every block its tap took (which is at least what
// the manifest counts), exactly as sent, however far behind the writer thread was.
#include <signal.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <new>
#include <random>
#include <thread>

#include <gtest/gtest.h>

#include "velto_base/testing/temp_dir.hpp"
#include "velto_core/meeting/tracks/at_rest.hpp"
#include "velto_core/meeting/tracks/spool.hpp"

namespace velto_core::meeting::tracks {
namespace {

constexpr std::string_view kCrashId = "01HZX3Y4V5W6X7Y8Z9A0B1C2D4";

float crash_sample(std::uint64_t i) { return static_cast<float>(static_cast<int>(i % 2000) - 1000) / 32768.0f; }

// The end of the last block the tap took, in memory the kill leaves to the parent.
std::atomic<std::uint64_t>* shared_mark() {
  void* at = ::mmap(nullptr, sizeof(std::atomic<std::uint64_t>), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
  return at == MAP_FAILED ? nullptr : new (at) std::atomic<std::uint64_t>(0);
}

[[noreturn]] void spool_until_killed(const std::filesystem::path& meetings, std::atomic<std::uint64_t>* taken) {
  auto spool = create_meeting_spool(meetings, kCrashId);
  if (!spool) _exit(3);
  auto writer = spawn_spool_writer(*spool, MeetingTrack::Microphone, {std::chrono::milliseconds(3), std::chrono::milliseconds(7)});
  if (!writer) _exit(4);
  for (std::uint64_t start = 0;; start += 160) {
    TrackBlock b;
    b.start = start;
    b.at_ms = start / 16;
    for (std::uint64_t i = 0; i < 160; ++i) b.samples.push_back(crash_sample(start + i));
    if (!writer->tap->take(b)) _exit(5);
    taken->store(start + 160);
    if (start % 1600 == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

TEST(SpoolCrash, AKilledRecorderLeavesAReadableSpool) {
  std::mt19937 rng(7);
  auto* taken = shared_mark();
  ASSERT_NE(taken, nullptr);
  for (int round = 0; round < 6; ++round) {
    velto_base::testing::TempDir dir;
    taken->store(0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) spool_until_killed(dir.path(), taken);
    const auto folder = dir.path() / kCrashId;
    // Past the first checkpoint with audio, then at a random moment.
    for (int i = 0; i < 3000; ++i) {
      auto m = read_spool_manifest(folder).manifest;
      if (m && m->tracks[0].samples > 0) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(std::uniform_int_distribution<int>(0, 40)(rng)));
    ::kill(child, SIGKILL);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status)) << "the child ended on its own with " << WEXITSTATUS(status);
    const auto manifest = read_spool_manifest(folder).manifest;
    ASSERT_TRUE(manifest) << round;
    const auto counted = manifest->tracks[0].samples;
    EXPECT_GT(counted, 0u);
    EXPECT_EQ(manifest->tracks[0].state.kind, SpoolStateKind::Recording);
    EXPECT_FALSE(manifest->tracks[0].incomplete);
    const auto on_disk = spool_track_sample_count(folder, MeetingTrack::Microphone);
    ASSERT_TRUE(on_disk);
    const auto handed = taken->load();
    EXPECT_GE(handed, counted) << round;
    EXPECT_GE(*on_disk, handed) << round;
    const auto audio = read_spool_pcm_range(folder, MeetingTrack::Microphone, 0, handed);
    ASSERT_TRUE(audio);
    ASSERT_EQ(audio->size(), handed);
    for (std::uint64_t i = 0; i < handed; ++i) {
      if ((*audio)[i] != crash_sample(i)) {
        ADD_FAILURE() << "sample " << i << " of " << handed << " differs in round " << round;
        break;
      }
    }
  }
}

}  // namespace
}  // namespace velto_core::meeting::tracks
