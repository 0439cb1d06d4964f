// The history file under kill -9: a writer process killed at random points never loses an
// insert that it saw succeed, and the file stays whole.
#include <signal.h>
#include <spawn.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "velto_base/testing/temp_dir.hpp"
#include "velto_core/history/disk_store.hpp"
#include "velto_core/history/history_test_support.hpp"

extern char** environ;

namespace velto_core::history {
namespace {

constexpr const char* kFileVariable = "VELTO_HISTORY_CRASH_FILE";
constexpr const char* kPrefixVariable = "VELTO_HISTORY_CRASH_PREFIX";

// Run as a separate process by the crash test: inserts until it is killed, and writes
// "stored <id>" for every insert that returned success to its output, unbuffered.
TEST(HistoryCrash, WriterRole) {
  const char* file = std::getenv(kFileVariable);
  if (!file) GTEST_SKIP() << "only run by the crash test";
  const std::string prefix = std::getenv(kPrefixVariable);
  auto store = open_trace_store(file);
  ASSERT_TRUE(store) << store.error().text();
  for (int i = 0;; ++i) {
    const std::string id = prefix + std::to_string(i);
    auto entry = history_entry_new(**store, sample_trace(id), std::string(300, 'r'), "cleaned text");
    auto inserted = (*store)->insert(std::move(entry));
    ASSERT_TRUE(inserted) << inserted.error().text();
    const std::string line = "stored " + id + "\n";
    ASSERT_EQ(::write(STDOUT_FILENO, line.data(), line.size()), static_cast<ssize_t>(line.size()));
    // Some passes of the upkeep too, which rewrite records in their own transactions.
    if (i % 16 == 15) ASSERT_TRUE((*store)->bound_texts_to_recent());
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
  char self[4096] = {};
  ASSERT_GT(::readlink("/proc/self/exe", self, sizeof self - 1), 0);
  std::mt19937 random(33);  // fixed, so that a failure repeats
  constexpr int kKills = 10;
  std::set<std::string> acknowledged;
  for (int kill = 0; kill < kKills; ++kill) {
    int out[2];
    ASSERT_EQ(::pipe(out), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    std::vector<std::string> env_text = {std::string(kFileVariable) + "=" + path.string(),
                                         std::string(kPrefixVariable) + "=k" + std::to_string(kill) + "-"};
    for (char** e = environ; *e; ++e) env_text.emplace_back(*e);
    std::vector<char*> env;
    for (auto& e : env_text) env.push_back(e.data());
    env.push_back(nullptr);
    std::string filter = "--gtest_filter=HistoryCrash.WriterRole";
    char* argv[] = {self, filter.data(), nullptr};
    pid_t child = 0;
    const int spawned = ::posix_spawn(&child, self, &actions, nullptr, argv, env.data());
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    ASSERT_EQ(spawned, 0);

    // Kill it after a random number of inserts, a random moment into the next one.
    const std::size_t wanted = std::uniform_int_distribution<std::size_t>(1, 48)(random);
    const auto delay = std::chrono::microseconds(std::uniform_int_distribution<int>(0, 3000)(random));
    std::string pending;
    std::size_t seen = 0;
    const auto read_some = [&] {
      char buf[4096];
      const ssize_t n = ::read(out[0], buf, sizeof buf);
      if (n <= 0) return false;
      pending.append(buf, static_cast<std::size_t>(n));
      for (auto nl = pending.find('\n'); nl != std::string::npos; nl = pending.find('\n')) {
        // gtest writes its own lines too.
        if (pending.starts_with("stored ")) {
          acknowledged.insert(pending.substr(7, nl - 7));
          ++seen;
        }
        pending.erase(0, nl + 1);
      }
      return true;
    };
    while (seen < wanted && read_some()) {
    }
    std::this_thread::sleep_for(delay);
    ::kill(child, SIGKILL);
    // What it wrote before it died was acknowledged too.
    while (read_some()) {
    }
    ::close(out[0]);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status)) << "the writer stopped by itself after " << seen << " inserts";

    EXPECT_EQ(integrity_of(path), "ok") << "after kill " << kill;
    auto store = open_trace_store(path);
    ASSERT_TRUE(store) << store.error().text();
    for (const auto& id : acknowledged) {
      auto got = (*store)->get(id);
      ASSERT_TRUE(got && *got) << id << " was acknowledged before kill " << kill << " and is gone";
    }
  }
  EXPECT_GT(acknowledged.size(), static_cast<std::size_t>(kKills));
}

}  // namespace
}  // namespace velto_core::history
