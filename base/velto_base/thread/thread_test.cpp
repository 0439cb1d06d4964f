/*
 * Runs real threads through spawn and checks what comes back: full and shortened names, stack
 * size, panic text, timed joins, detaching and the name on log events. Bodies write into locals of
 * the test, and the join (or a promise) is what orders those writes before the test reads them.
 * Where a thread has to be still running, it blocks on a promise that the test fulfils later, so
 * no check depends on a sleep being long enough.
 */
#include "velto_base/thread/thread.hpp"

#include <pthread.h>

#include <atomic>
#include <future>
#include <stdexcept>

#include <gtest/gtest.h>

#include "velto_base/logging/log.hpp"
#include "velto_base/thread_name/thread_name.hpp"

namespace velto_base::thread {
namespace {

// Throws and catches the value to get the same kind of pointer a failing body would leave. Taking
// it by value makes a literal decay, so "device vanished" is thrown as a const char*.
template <class T>
std::exception_ptr thrown(T value) {
  try {
    throw value;
  } catch (...) {
    return std::current_exception();
  }
}

TEST(PanicPayloadText, KeepsTextAndNamesEverythingElse) {
  struct Case {
    const char* what;
    std::exception_ptr payload;
    std::string expected;
  };
  // The last two rows have nothing to read: a null char pointer must not be turned into a string,
  // and an empty exception_ptr must not be rethrown.
  const Case cases[] = {
      {"static text", thrown("device vanished"), "device vanished"},
      {"owned text", thrown(std::string("spool full at 3 s")), "spool full at 3 s"},
      {"formatted message", thrown(std::runtime_error(fmt::format("index {} out of range", 7))),
       "index 7 out of range"},
      {"number", thrown(42), "non-string panic payload"},
      {"null C string", thrown(static_cast<const char*>(nullptr)), "non-string panic payload"},
      {"no payload", std::exception_ptr{}, "non-string panic payload"},
  };
  for (const auto& c : cases) EXPECT_EQ(panic_payload_text(c.payload), c.expected) << c.what;
}

TEST(Spawn, KeepsTheFullNameAndGivesTheOsTheShortOne) {
  std::string full, os;
  auto t = spawn("velto-hotkey-hold-to-talk-win", [&] {
    full = std::string(thread_name::current_thread_name());
    // Linux refuses a buffer under 16 bytes here; the zero fill leaves an empty string if the call
    // fails.
    char buf[32] = {};
    pthread_getname_np(pthread_self(), buf, sizeof buf);
    os = buf;
  });
  ASSERT_TRUE(t.has_value()) << t.error();
  EXPECT_EQ(t->name(), "velto-hotkey-hold-to-talk-win");
  EXPECT_TRUE(t->join().has_value());
  EXPECT_EQ(full, "velto-hotkey-hold-to-talk-win");
  // 15 bytes: "velto-" is 6, "hotkey-" is 7, and 2 are left for "ho".
  EXPECT_EQ(os, "velto-hotkey-ho");
}

TEST(Spawn, HonoursTheStackSize) {
  for (std::size_t want : {std::size_t{256} << 10, std::size_t{8} << 20}) {
    std::size_t got = 0;
    auto t = spawn("velto-stack", [&] {
      pthread_attr_t attr;
      // A failed ASSERT leaves only the lambda. `got` then stays 0 and the size check after the
      // join fails too.
      ASSERT_EQ(pthread_getattr_np(pthread_self(), &attr), 0);
      pthread_attr_getstacksize(&attr, &got);
      pthread_attr_destroy(&attr);
    }, {.stack_size = want});
    ASSERT_TRUE(t.has_value());
    (void)t->join();
    EXPECT_GE(got, want);
    // The upper bound shows that the request was used and not some larger default: for 256 KiB the
    // stack must stay below 1.25 MiB.
    EXPECT_LT(got, want + (1u << 20));
  }
}

TEST(Spawn, ABodyThatThrowsIsReportedAsAPanic) {
  logging::CaptureSink sink;
  std::string hooked;
  set_panic_hook([&](std::string_view name, std::string_view text) { hooked = fmt::format("{}: {}", name, text); });
  auto t = spawn("velto-meeting-session", [] { throw std::runtime_error("track 2 lost"); });
  ASSERT_TRUE(t.has_value());
  auto r = t->join();
  // The hook refers to the local `hooked`, so it has to be removed before this test returns.
  set_panic_hook(nullptr);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), "track 2 lost");
  EXPECT_EQ(hooked, "velto-meeting-session: track 2 lost");
  auto events = sink.find("a thread panicked");
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].field("thread"), "velto-meeting-session");
  EXPECT_EQ(events[0].field("payload"), "track 2 lost");
}

TEST(Spawn, JoinForWaitsUpToItsLimitThenLeavesTheThreadJoinable) {
  std::promise<void> release;
  auto released = release.get_future().share();
  auto t = spawn("velto-slow", [released] { released.wait(); });
  ASSERT_TRUE(t.has_value());
  // Two layers: the outer one is empty while the thread still runs, the inner one tells a normal
  // end from a panic.
  EXPECT_FALSE(t->join_for(std::chrono::milliseconds(5)).has_value());
  EXPECT_TRUE(t->joinable());
  EXPECT_FALSE(t->finished());
  release.set_value();
  auto r = t->join_for(std::chrono::minutes(1));
  ASSERT_TRUE(r.has_value());
  EXPECT_TRUE(r->has_value());
  EXPECT_FALSE(t->joinable());
}

TEST(Spawn, ADetachedThreadRunsOnAndTheDestructorJoins) {
  std::promise<void> release;
  std::promise<void> ran;
  auto ran_f = ran.get_future();
  {
    auto t = spawn("velto-detached", [r = release.get_future().share(), &ran] {
      r.wait();
      ran.set_value();
    });
    ASSERT_TRUE(t.has_value());
    // Without this the handle's destructor would wait for a body that is itself waiting for
    // `release`, which is fulfilled only after the block.
    t->detach();
    EXPECT_FALSE(t->joinable());
  }
  release.set_value();
  // `ran` lives on this stack and the detached body uses it, so the test may not return before the
  // signal.
  ran_f.wait();

  std::atomic<bool> done{false};
  {
    auto t = spawn("velto-joined", [&] { done = true; });
    ASSERT_TRUE(t.has_value());
  }
  EXPECT_TRUE(done.load());
}

TEST(CurrentThreadName, FollowsSetCurrentThreadName) {
  auto t = spawn("velto-renamed", [] {
    thread_name::set_current_thread_name("velto-pool-worker-1");
    // Checked inside the body because the name is stored per thread; the test's own thread would
    // see a different one.
    EXPECT_EQ(thread_name::current_thread_name(), "velto-pool-worker-1");
  });
  ASSERT_TRUE(t.has_value());
  EXPECT_TRUE(t->join().has_value());
}

}  // namespace
}  // namespace velto_base::thread

namespace velto_base::thread {
namespace {

TEST(Spawn, LogEventsCarryTheFullThreadName) {
  // Installed before the spawn so that it is in place when the body logs.
  logging::CaptureSink sink;
  auto t = spawn("velto-nemotron-engine", [] { logging::info("velto_asr::nemotron", "engine ready"); });
  ASSERT_TRUE(t.has_value());
  (void)t->join();
  auto events = sink.find("engine ready");
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].thread, "velto-nemotron-engine");
}

}  // namespace
}  // namespace velto_base::thread
