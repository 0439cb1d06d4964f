// The history file under kill -9: a writer process killed at random points never loses an
// insert it was told had succeeded, and the file stays whole.
#include <signal.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <random>
#include <thread>
#include <vector>

#include "velto_base/testing/temp_dir.hpp"
#include "velto_core/history/disk_store.hpp"
#include "velto_core/history/history_test_support.hpp"

namespace velto_core::history {
namespace {

constexpr int kKills = 12;

std::string id_of(std::uint32_t round, std::uint32_t n) { return "r" + std::to_string(round) + "-" + std::to_string(n); }

// The child's whole life: insert until killed, acknowledging each insert after it returned,
// with a pass of the upkeep now and then (it rewrites records in a transaction of its own).
[[noreturn]] void insert_until_killed(const std::filesystem::path& path, std::uint32_t round, int ack_fd) {
  auto store = open_trace_store(path);
  if (!store) _exit(3);
  for (std::uint32_t n = 0;; ++n) {
    auto entry = history_entry_new(**store, sample_trace(id_of(round, n)), std::string(300, 'r'), "cleaned text");
    if (!(*store)->insert(std::move(entry))) _exit(4);
    if (::write(ack_fd, &n, sizeof n) != static_cast<ssize_t>(sizeof n)) _exit(5);
    if (n % 16 == 15 && !(*store)->bound_texts_to_recent()) _exit(6);
  }
}

std::string integrity_of(const std::filesystem::path& path) {
  sqlite3* db = nullptr;
  std::string out;
  if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
    sqlite3_exec(
        db, "PRAGMA integrity_check",
        [](void* o, int, char** values, char**) {
          *static_cast<std::string*>(o) += values[0] ? values[0] : "NULL";
          return 0;
        },
        &out, nullptr);
  }
  sqlite3_close(db);
  return out;
}

TEST(HistoryCrash, KilledWritersLoseNoAcknowledgedInsert) {
  velto_base::testing::TempDir dir;
  const auto path = dir.path() / "history.redb";
  std::mt19937 random(33);  // fixed, so that a failure repeats
  std::vector<std::string> acknowledged;
  for (std::uint32_t round = 1; round <= kKills; ++round) {
    std::array<int, 2> fds{};
    ASSERT_EQ(::pipe(fds.data()), 0);
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      ::close(fds[0]);
      insert_until_killed(path, round, fds[1]);
    }
    ::close(fds[1]);
    // Kill it after a random number of inserts and a random moment into the next one.
    const int wanted = std::uniform_int_distribution<int>(1, 24)(random);
    std::uint32_t n = 0;
    for (int got = 0; got < wanted && ::read(fds[0], &n, sizeof n) == static_cast<ssize_t>(sizeof n); ++got) {
      acknowledged.push_back(id_of(round, n));
    }
    std::this_thread::sleep_for(std::chrono::microseconds(std::uniform_int_distribution<int>(0, 3000)(random)));
    ::kill(pid, SIGKILL);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFSIGNALED(status)) << "the writer stopped by itself with status " << WEXITSTATUS(status);
    // What it acknowledged before it died counts too.
    while (::read(fds[0], &n, sizeof n) == static_cast<ssize_t>(sizeof n)) acknowledged.push_back(id_of(round, n));
    ::close(fds[0]);

    EXPECT_EQ(integrity_of(path), "ok") << "after kill " << round;
    auto store = open_trace_store(path);
    ASSERT_TRUE(store) << store.error().text();
    for (const auto& id : acknowledged) {
      auto got = (*store)->get(id);
      ASSERT_TRUE(got && *got) << id << " was acknowledged before kill " << round << " and is gone";
    }
  }
  EXPECT_GT(acknowledged.size(), static_cast<std::size_t>(kKills));
}

}  // namespace
}  // namespace velto_core::history
