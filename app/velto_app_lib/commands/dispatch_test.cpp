// The dispatcher: sync commands in call order on one lane off the caller's thread, async ones
// beside them, the overlay's short list, and a body that throws answering a sentence.
#include "velto_app_lib/commands/dispatch.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "velto_app_lib/commands/registry.hpp"
#include "velto_app_lib/testing/fake_app.hpp"

namespace velto_app_lib::commands {
namespace {

namespace json = velto_base::json;
namespace desk = velto_platform::desktop;
using Outcome = std::expected<std::string, std::string>;

// The one argument doubles as a script for the body in Fixture: "first" makes it wait, "throw"
// makes it throw, and other names are just recorded.
struct NameArgs {
  std::string name;
};
constexpr auto kNameArgs = json::Fields{json::req("name", &NameArgs::name)};

// A guard against a hang, not a timing expectation.
constexpr auto kPatience = std::chrono::seconds(30);

// Holds the gate and the record that the command bodies share with the test. The bodies keep a
// pointer to it, so it must outlive the dispatcher; the tests declare it first, which destroys it
// last.
struct Fixture {
  testing::FakeApp fx;
  std::mutex mutex;
  std::vector<std::string> ran;
  std::vector<std::thread::id> threads;
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::promise<void> first_started;

  std::shared_ptr<Dispatcher> dispatcher() {
    auto r = std::make_shared<Registry>();
    r->add<NameArgs, Done>("set_user_name", kNameArgs, [this](shell::App&, NameArgs a) -> std::expected<Done, std::string> {
      if (a.name == "first") {
        // A promise can be set only once, so a test may send "first" once per fixture.
        first_started.set_value();
        // The wait comes before the lock below. With the mutex held here, a test could not look at
        // `ran` while the lane is blocked.
        released.wait_for(kPatience);
      }
      if (a.name == "throw") throw std::runtime_error("boom");
      std::lock_guard lock(mutex);
      ran.push_back(a.name);
      threads.push_back(std::this_thread::get_id());
      return Done{};
    });
    r->add<Done>("usage_summary", [](shell::App&) -> std::expected<Done, std::string> { return Done{}; });
    return std::make_shared<Dispatcher>(std::move(r));
  }

  std::future<Outcome> call(Dispatcher& d, std::string window, std::string command, std::string args) {
    // The reply may arrive on another thread after this function has returned, so the callback
    // shares ownership of the promise. It must run once: a second set_value would throw.
    auto p = std::make_shared<std::promise<Outcome>>();
    auto f = p->get_future();
    d.dispatch(*fx.app, desk::PageCall{std::move(window), std::move(command), std::move(args)},
               [p](desk::ShellResult<std::string> r) { p->set_value(std::move(r)); });
    return f;
  }
};

std::string show(std::future<Outcome>& f) {
  // A missing reply turns into text that fails the comparison, so the test does not block in
  // get(). get() also empties the future, so each one can be shown once.
  if (f.wait_for(kPatience) != std::future_status::ready) return "no reply";
  auto r = f.get();
  return r ? "ok " + *r : "error " + r.error();
}

TEST(Dispatcher, SyncCommandsKeepCallOrderOffTheCallersThreadWhileAsyncOnesRunBeside) {
  Fixture t;
  auto d = t.dispatcher();
  auto first = t.call(*d, "main", "set_user_name", R"({"name":"first"})");
  // The lane has to be occupied before the other calls are queued, or the empty record checked
  // below would prove nothing.
  ASSERT_EQ(t.first_started.get_future().wait_for(kPatience), std::future_status::ready);
  std::vector<std::future<Outcome>> later;
  // Each pass sends its number as the name: i = 2 gives {"name":"2"}.
  for (int i = 0; i < 5; ++i) later.push_back(t.call(*d, "main", "set_user_name", R"({"name":")" + std::to_string(i) + "\"}"));
  // An async command is not held behind the lane.
  auto async = t.call(*d, "main", "usage_summary", "{}");
  EXPECT_EQ(show(async), "ok null");
  {
    std::lock_guard lock(t.mutex);
    // "first" is still waiting and has recorded nothing, so an entry here would mean that a later
    // sync call had overtaken it.
    EXPECT_TRUE(t.ran.empty());
  }
  // The gate opens before any sync reply is awaited; otherwise "first" would sit out its whole 30
  // seconds.
  t.release.set_value();
  EXPECT_EQ(show(first), "ok null");
  for (auto& f : later) EXPECT_EQ(show(f), "ok null");
  std::lock_guard lock(t.mutex);
  EXPECT_EQ(t.ran, (std::vector<std::string>{"first", "0", "1", "2", "3", "4"}));
  for (auto id : t.threads) EXPECT_NE(id, std::this_thread::get_id());
}

TEST(Dispatcher, UnknownNamesOverlayLimitsAndThrowingBodiesAnswerSentences) {
  Fixture t;
  t.release.set_value();
  auto d = t.dispatcher();
  struct Case {
    std::string window, command, args, want;
  };
  // The window is checked before the body is looked up: remove_all_data has no body here, yet the
  // overlay gets the ACL sentence and main the feature's. hide_overlay passes the overlay's check
  // and then meets the missing body. "after" follows "throw" to show that the lane still works
  // once a body has thrown.
  const Case cases[] = {
      {"main", "get_Settings", "{}", "error Command get_Settings not found"},
      {"main", "remove_all_data", "{}", "error Removing all data is not available in this build yet."},
      {"overlay", "remove_all_data", "{}", "error Command remove_all_data not allowed by ACL"},
      {"overlay", "set_user_name", R"({"name":"x"})", "error Command set_user_name not allowed by ACL"},
      {"overlay", "hide_overlay", "{}", "error Window commands are not available in this build yet."},
      {"main", "set_user_name", R"({"name":"throw"})", "error The command set_user_name failed unexpectedly."},
      {"main", "set_user_name", R"({"name":"after"})", "ok null"},
      {"main", "set_user_name", R"({"nom":"after"})",
       "error invalid args `name` for command `set_user_name`: command set_user_name missing required key name"},
  };
  for (const auto& c : cases) {
    auto f = t.call(*d, c.window, c.command, c.args);
    EXPECT_EQ(show(f), c.want) << c.window << " " << c.command;
  }
  EXPECT_TRUE(window_may_call("main", "remove_all_data"));
  EXPECT_FALSE(window_may_call("overlay", "set_api_key"));
  EXPECT_FALSE(window_may_call("overlay", "assistant_connect"));
  EXPECT_TRUE(window_may_call("overlay", "get_applied_overlay_material"));
}

}  // namespace
}  // namespace velto_app_lib::commands
