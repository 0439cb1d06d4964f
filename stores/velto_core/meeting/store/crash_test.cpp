// A writer killed at any moment loses nothing it was told was written: a child process writes
// transcript batches and reports each commit, the parent kills it with SIGKILL at a random
// point, then finds every reported write in the file and the file whole.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <map>
#include <random>
#include <set>
#include <thread>

#include "velto_core/meeting/store/store_test_support.hpp"

namespace velto_core::meeting::store {
namespace {

using testing::meeting;
using testing::raw_query;
using testing::ulid;
using testing::utterance;

constexpr int kKills = 25;
constexpr std::uint64_t kRowsPerBatch = 4;

// One acknowledged batch: the meeting's round, the first new seq and the revision it gave the
// first row of the meeting.
struct Ack {
  std::uint64_t round;
  std::uint64_t first_seq;
  std::uint64_t revision;
};

// The child's whole life: write batches until killed, acknowledging each after its commit.
[[noreturn]] void write_until_killed(const std::filesystem::path& folder, std::uint64_t round, int ack_fd) {
  auto db = open_meeting_database(folder);
  if (!db) _exit(3);
  const std::string id = ulid(round);
  if (!(*db)->insert_meeting(meeting(id, round))) _exit(4);
  for (std::uint32_t revision = 1;; ++revision) {
    auto batch = (*db)->begin_utterance_batch(id);
    if (!batch) _exit(5);
    if (!batch->utterances.empty()) {
      batch->utterances.front().revision = revision;
      batch->utterances.front().text = "rewritten " + std::to_string(revision);
    }
    const std::uint64_t first = batch->next_seq->load();
    for (std::uint64_t i = 0; i < kRowsPerBatch; ++i) batch->utterances.push_back(utterance(id, batch->take_seq(), 0, first + i));
    Revision r;
    r.meeting_id = id;
    r.seq = first;
    r.revision = revision;
    r.kind = RevisionKind::speaker_span({0, 16}, "sys-0", false);
    if (!(*db)->put_utterance_batch(*batch, {r})) _exit(6);
    const Ack ack{round, first, revision};
    if (::write(ack_fd, &ack, sizeof ack) != static_cast<ssize_t>(sizeof ack)) _exit(7);
  }
}

TEST(MeetingStoreCrash, EveryAcknowledgedBatchSurvivesAKill) {
  velto_base::testing::TempDir dir;
  const auto folder = dir.path() / "meetings";
  ASSERT_TRUE(open_meeting_database(folder));
  std::mt19937 rng(20261218);
  std::vector<Ack> acked;
  std::map<std::uint64_t, std::size_t> counts;  // rows stored per round
  for (int round = 1; round <= kKills; ++round) {
    std::array<int, 2> fds{};
    ASSERT_EQ(::pipe(fds.data()), 0);
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      ::close(fds[0]);
      write_until_killed(folder, static_cast<std::uint64_t>(round), fds[1]);
    }
    ::close(fds[1]);
    // Kill after a random number of acknowledgements and a random moment more, so the kill
    // lands anywhere in a batch: before, inside or after its commit.
    const int wanted = std::uniform_int_distribution<int>(1, 12)(rng);
    Ack ack{};
    for (int got = 0; got < wanted && ::read(fds[0], &ack, sizeof ack) == static_cast<ssize_t>(sizeof ack); ++got) acked.push_back(ack);
    std::this_thread::sleep_for(std::chrono::microseconds(std::uniform_int_distribution<int>(0, 3000)(rng)));
    ::kill(pid, SIGKILL);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFSIGNALED(status)) << "the writer stopped by itself with status " << WEXITSTATUS(status);
    // Whatever it acknowledged before it died counts too.
    while (::read(fds[0], &ack, sizeof ack) == static_cast<ssize_t>(sizeof ack)) acked.push_back(ack);
    ::close(fds[0]);

    auto db = open_meeting_database(folder);
    ASSERT_TRUE(db) << db.error().text();
    EXPECT_EQ(raw_query(folder / "meetings.redb", "PRAGMA integrity_check"), "ok");
    const auto round_id = static_cast<std::uint64_t>(round);
    auto rows = (*db)->list_utterances(ulid(round_id));
    ASSERT_TRUE(rows);
    std::set<std::uint64_t> stored;
    for (const auto& u : *rows) stored.insert(u.id.seq);
    std::uint64_t latest_revision = 0;
    for (const auto& a : acked) {
      if (a.round != round_id) continue;
      latest_revision = a.revision;
      for (std::uint64_t seq = a.first_seq; seq < a.first_seq + kRowsPerBatch; ++seq) {
        EXPECT_TRUE(stored.contains(seq)) << "round " << round << " lost row " << seq;
      }
    }
    // The first batch only adds rows; every later one rewrites row 1 with its own revision.
    if (latest_revision >= 2) {
      auto first = std::find_if(rows->begin(), rows->end(), [](const Utterance& u) { return u.id.seq == 1; });
      ASSERT_NE(first, rows->end());
      EXPECT_GE(first->revision, latest_revision);
    }
    counts[round_id] = stored.size();
  }
  // The later rounds' writers left the earlier rounds' meetings as they were.
  auto db = open_meeting_database(folder);
  ASSERT_TRUE(db);
  for (const auto& [round, count] : counts) EXPECT_EQ((*db)->list_utterances(ulid(round))->size(), count) << round;
  EXPECT_GE(acked.size(), static_cast<std::size_t>(kKills));
}

}  // namespace
}  // namespace velto_core::meeting::store
