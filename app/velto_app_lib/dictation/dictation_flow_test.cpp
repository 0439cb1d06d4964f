// A whole dictation over fakes (a scripted microphone, a voice detector that hears loudness, an
// engine with a fixed text, the fake clipboard and keyboard) through the started driver thread
// down to the history row, and what start-up wires around it.
#include <sqlite3.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <future>

#include "velto_app_lib/dictation/chords.hpp"
#include "velto_app_lib/dictation/cleanup_servers_test_support.hpp"
#include "velto_app_lib/dictation/dictation_services.hpp"
#include "velto_app_lib/dictation/dictation_test_support.hpp"
#include "velto_app_lib/local_cleanup/local_cleanup_service.hpp"
#include "velto_app_lib/testing/fake_app.hpp"
#include "velto_app_lib/maintenance/maintenance.hpp"
#include "velto_app_lib/settings/app_state.hpp"
#include "velto_app_lib/shell/app.hpp"
#include "velto_base/async/runtime.hpp"
#include "velto_base/logging/log.hpp"
#include "velto_base/sync/mutex.hpp"
#include "velto_core/asr/lifecycle.hpp"
#include "velto_core/history/trace_store.hpp"
#include "velto_core/llm/local_runtime/supervisor.hpp"
#include "velto_platform/child_process/linux_child_process.hpp"

namespace velto_app_lib::dictation {
namespace {

using namespace std::chrono_literals;
using testing::dictate;
using testing::emitted;
using testing::Rig;
using testing::spoken;
using testing::stages;
using testing::tap;
using testing::wait_for;

// A whole dictation through the started driver thread, the run and the fakes. Cleanup is off, or
// on this computer where no local model server can run: the overlay never says "Cleaning up".
TEST(DictationFlow, ShortcutDictatesIntoTheFocusedAppAndStoresHistory) {
  for (const auto mode : {velto_core::config::CleanupMode::Off, velto_core::config::CleanupMode::Local}) {
    SCOPED_TRACE(mode == velto_core::config::CleanupMode::Off ? "cleanup off" : "cleanup on this computer");
    Rig rig;
    {
      auto st = rig.fx.app->states().settings;
      velto_base::sync::LockGuard lock(st->settings_lock);
      st->config.cleanup_mode = mode;
    }
    auto state = rig.start();
    ASSERT_TRUE(state);
    const auto chord = default_dictate_chord();
    ASSERT_TRUE(tap(*rig.fx.shortcuts, chord));
    ASSERT_TRUE(wait_for([&] { return rig.fx.app->process().capture->in_flight.load() == 1; }));
    ASSERT_TRUE(spoken(rig, 400ms));
    ASSERT_TRUE(tap(*rig.fx.shortcuts, chord));
    ASSERT_TRUE(wait_for([&] {
      auto recent = rig.services().trace_store->recent(5);
      return recent && !recent->empty();
    }));
    auto recent = rig.services().trace_store->recent(5);
    const auto& entry = recent->front();
    EXPECT_EQ(entry.cleaned_text, "hello from the driver");
    EXPECT_EQ(entry.trace.outcome, velto_core::trace::DictationOutcome::Pasted);
    EXPECT_EQ(rig.clipboard->writes().front(), "hello from the driver");
    EXPECT_EQ(rig.keyboard->steps().size(), 4u);
    ASSERT_TRUE(wait_for([&] { return !rig.services().dictation_active(); }));
    // The pill hides 620 ms after the delivery ("idle"), which a loaded machine may reach first.
    auto s = stages(*rig.fx.desk.shell);
    if (!s.empty() && s.back() == "idle") s.pop_back();
    EXPECT_EQ(s, (std::vector<std::string>{"recording", "transcribing", "delivered"}));
    // The pages read the history again once the row is there, which is after the last stage.
    ASSERT_TRUE(rig.fx.desk.shell->wait_emitted("history-changed"));
    std::vector<std::string> order;
    for (const auto& [event, payload] : emitted(*rig.fx.desk.shell)) {
      if (event == "history-changed" || payload.find(R"("stage":"delivered")") != std::string::npos) order.push_back(event);
    }
    EXPECT_EQ(order, (std::vector<std::string>{"dictation-state", "history-changed"}));
    ASSERT_TRUE(wait_for([&] { return rig.fx.app->process().capture->in_flight.load() == 0; }));
  }
}

// Recognition and the whole dictation are timed from the run's start: a stop key stamped a
// minute earlier adds nothing to them.
TEST(DictationFlow, TimingsCountFromTheRunsStart) {
  Rig rig;
  auto state = rig.start();
  ASSERT_TRUE(state);
  ASSERT_TRUE(tap(*rig.fx.shortcuts, default_dictate_chord()));
  ASSERT_TRUE(wait_for([&] { return rig.fx.app->process().capture->in_flight.load() == 1; }));
  ASSERT_TRUE(spoken(rig, 400ms));
  const auto chord = platform_chord(default_dictate_chord());
  const auto long_ago = std::chrono::steady_clock::now() - 60s;
  ASSERT_TRUE(rig.fx.shortcuts->press(chord, long_ago) && rig.fx.shortcuts->release(chord, long_ago));
  ASSERT_TRUE(wait_for([&] {
    auto recent = rig.services().trace_store->recent(5);
    return recent && !recent->empty();
  }));
  const auto trace = rig.services().trace_store->recent(5)->front().trace;
  ASSERT_TRUE(trace.timings_ms.asr && trace.timings_ms.e2e);
  EXPECT_LT(*trace.timings_ms.asr, 60000u);
  EXPECT_LT(*trace.timings_ms.e2e, 60000u);
  ASSERT_TRUE(wait_for([&] { return !rig.services().dictation_active(); }));
  ASSERT_TRUE(wait_for([&] { return rig.fx.app->process().capture->in_flight.load() == 0; }));
}

// Work on the dictation's blocking pool that does not end (orphaned stages, a key-store read
// waiting on an unlock prompt) keeps neither the next capture from being collected nor its
// stages from running.
TEST(DictationFlow, BlockingWorkThatNeverEndsDoesNotStallTheNextDictation) {
  Rig rig;
  auto state = rig.start();
  ASSERT_TRUE(state);
  // The jobs end when the test lets them go (or gives up its promise on the way out).
  auto let_go = std::make_shared<std::promise<void>>();
  const std::shared_future<void> gate = let_go->get_future().share();
  for (int i = 0; i < 16; ++i) {
    (void)state->services->runtime->spawn_blocking([gate] { (void)gate.wait_for(60s); });
  }
  ASSERT_TRUE(tap(*rig.fx.shortcuts, default_dictate_chord()));
  ASSERT_TRUE(wait_for([&] { return rig.fx.app->process().capture->in_flight.load() == 1; }));
  ASSERT_TRUE(spoken(rig, 400ms));
  ASSERT_TRUE(tap(*rig.fx.shortcuts, default_dictate_chord()));
  const bool stored = wait_for([&] {
    auto recent = rig.services().trace_store->recent(5);
    return recent && !recent->empty();
  });
  const bool collected = wait_for([&] { return rig.fx.app->process().capture->in_flight.load() == 0; });
  let_go->set_value();
  ASSERT_TRUE(collected) << "the microphone stayed open";
  ASSERT_TRUE(stored);
  EXPECT_EQ(rig.services().trace_store->recent(5)->front().trace.outcome, velto_core::trace::DictationOutcome::Pasted);
  ASSERT_TRUE(wait_for([&] { return !rig.services().dictation_active(); }));
}

// What start-up wires around the driver: the history sweep, the prewarm hook of every start,
// the re-paste key and the local cleanup service shared by prewarm and the ticks.
TEST(DictationFlow, StartUpWiresTheSweepPrewarmAndRepaste) {
  velto_base::logging::CaptureSink logs;
  Rig rig;
  const auto repaste = parse_shortcut_chord("control+alt+KeyV");
  ASSERT_TRUE(repaste);
  {
    auto st = rig.fx.app->states().settings;
    velto_base::sync::LockGuard lock(st->settings_lock);
    st->config.repaste_shortcut = "control+alt+KeyV";
  }
  // The upkeep, as start-up starts it beside the keys.
  rig.fake->start_services();
  maintenance::start_upkeep(*rig.fx.app, *rig.platform->clock);
  auto state = rig.start();
  ASSERT_TRUE(state);
  EXPECT_EQ(rig.services().local_cleanup->runtime, rig.services().local_runtime);
  ASSERT_TRUE(wait_for([&] { return logs.contains("local history text bound-to-last-N sweep complete"); }));
  EXPECT_EQ(logs.find("history retention prune complete").front().field("context"), "startup");

  // Nothing dictated yet: the key delivers nothing.
  ASSERT_TRUE(tap(*rig.fx.shortcuts, *repaste));
  ASSERT_TRUE(wait_for([&] {
    return logs.contains("re-paste: nothing to re-paste (no dictation yet, or the most recent one retained no final text)");
  }));

  const auto chord = default_dictate_chord();
  ASSERT_TRUE(tap(*rig.fx.shortcuts, chord));
  ASSERT_TRUE(wait_for([&] { return rig.fx.app->process().capture->in_flight.load() == 1; }));
  EXPECT_EQ(rig.services().asr_lifecycle->generation.load(), 1u);
  ASSERT_TRUE(wait_for([&] { return logs.contains("asr engine prewarmed"); }));
  ASSERT_TRUE(spoken(rig, 300ms));
  ASSERT_TRUE(tap(*rig.fx.shortcuts, chord));
  ASSERT_TRUE(wait_for([&] { return !rig.services().dictation_active() && rig.clipboard->writes().size() == 1; }));

  ASSERT_TRUE(tap(*rig.fx.shortcuts, *repaste));
  ASSERT_TRUE(wait_for([&] { return logs.contains("re-paste completed"); }));
  // The text goes onto the clipboard again and the paste keys are typed a second time.
  const auto writes = rig.clipboard->writes();
  ASSERT_GE(writes.size(), 2u);
  EXPECT_EQ(writes[1], "hello from the driver");
  EXPECT_EQ(rig.keyboard->steps().size(), 8u);
  EXPECT_EQ(logs.find("re-paste completed").front().field("outcome"), "pasted");
  ASSERT_TRUE(wait_for([&] { return rig.fx.app->process().capture->in_flight.load() == 0; }));
}

// Every cleanup mode cleans through its own route: the hosted provider and the own server
// through the gateway, local cleanup (also every clean-to-Markdown dictation) through the local
// model server, here its stand-in found as the user's own runtime; each with its prompt.
TEST(DictationFlow, EveryCleanupModeCleansThroughItsRoute) {
  namespace cfg = velto_core::config;
  testing::ChatStandin chat("Cleaned by the provider.");
  testing::LocalServerStandin local;
  struct Case {
    cfg::CleanupMode mode;
    bool markdown;
    std::string text;
    std::optional<std::string> provider, prompt;
  } cases[] = {
      {cfg::CleanupMode::Off, false, "hello from the driver", std::nullopt, std::nullopt},
      {cfg::CleanupMode::Cloud, false, "Cleaned by the provider.", "openai", "cleanup/v4"},
      {cfg::CleanupMode::OwnServer, false, "Cleaned by the provider.", "own_server", "cleanup/v4"},
      {cfg::CleanupMode::Local, false, "Hello from the driver.", "local", "cleanup/v3"},
      {cfg::CleanupMode::Cloud, true, "Hello from the driver.", "local", "markdown/v1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << static_cast<int>(c.mode) << (c.markdown ? " markdown" : ""));
    velto_base::logging::CaptureSink logs;
    Rig rig;
    {
      auto st = rig.fx.app->states().settings;
      velto_base::sync::LockGuard lock(st->settings_lock);
      st->config.cleanup_mode = c.mode;
      st->config.markdown_enabled = c.markdown;
      st->config.own_server = cfg::OwnServerConfig{chat.base_url(), "m", std::nullopt, std::nullopt};
    }
    rig.platform->llm = testing::redirecting_gateway(chat.base_url());
    rig.platform->processes = velto_platform::child_process::linux_process_spawner();
    auto state = rig.start();
    ASSERT_TRUE(state);
    rig.services().local_cleanup->launch.model_file = [&](const velto_core::llm::LocalModelEntry&) {
      return std::optional(local.model_file());
    };
    ASSERT_TRUE(dictate(rig, c.markdown ? *parse_shortcut_chord("control+shift+KeyM") : default_dictate_chord()));
    ASSERT_TRUE(wait_for([&] {
      auto recent = rig.services().trace_store->recent(5);
      return recent && !recent->empty();
    }));
    const auto entry = rig.services().trace_store->recent(5)->front();
    EXPECT_EQ(entry.cleaned_text, c.text);
    EXPECT_EQ(entry.trace.engine.llm_provider, c.provider);
    EXPECT_EQ(entry.trace.engine.prompt_version, c.prompt);
    EXPECT_EQ(rig.clipboard->writes().front(), c.text);
    if (c.provider == "local") {
      EXPECT_EQ(entry.trace.engine.llm_model, "glimra-2b-q4-k-m");
      rig.services().local_runtime->local_runtime_unload();
    }
    EXPECT_FALSE(logs.contains("local cleanup unavailable; preserving cleanup input and counting a bug"));
    ASSERT_TRUE(wait_for([&] { return !rig.services().dictation_active(); }));
    ASSERT_TRUE(wait_for([&] { return rig.fx.app->process().capture->in_flight.load() == 0; }));
  }
  EXPECT_EQ(chat.chats(), 2);
}

// Own-server cleanup without a server to call is skipped with its reason, and the log says why.
TEST(DictationFlow, AnOwnServerRouteThatCannotRunSaysWhy) {
  velto_base::logging::CaptureSink logs;
  Rig rig;
  {
    auto st = rig.fx.app->states().settings;
    velto_base::sync::LockGuard lock(st->settings_lock);
    st->config.cleanup_mode = velto_core::config::CleanupMode::OwnServer;
    st->config.own_server.reset();
  }
  auto state = rig.start();
  ASSERT_TRUE(state);
  ASSERT_TRUE(dictate(rig, default_dictate_chord()));
  ASSERT_TRUE(wait_for([&] { return rig.clipboard->writes().size() == 1; }));
  EXPECT_EQ(rig.clipboard->writes().front(), "hello from the driver");
  const auto why = logs.find("own-server cleanup cannot run for this dictation; the text is delivered without it");
  ASSERT_EQ(why.size(), 1u);
  EXPECT_EQ(why[0].field("reason"), "no own server is configured");
  const auto degraded = logs.find("cleanup degraded");
  ASSERT_EQ(degraded.size(), 1u);
  EXPECT_EQ(degraded[0].field("note"), "cleanup enabled but no primary provider configured; preserved cleanup input");
  ASSERT_TRUE(wait_for([&] { return !rig.services().dictation_active(); }));
  ASSERT_TRUE(wait_for([&] { return rig.fx.app->process().capture->in_flight.load() == 0; }));
}

TEST(DictationFlow, ASilentMicrophoneEndsWithNoSpeech) {
  Rig rig(false, /*speaking=*/false);
  auto state = rig.start();
  ASSERT_TRUE(state);
  ASSERT_TRUE(tap(*rig.fx.shortcuts, default_dictate_chord()));
  ASSERT_TRUE(wait_for([&] { return rig.fx.app->process().capture->in_flight.load() == 1; }));
  ASSERT_TRUE(spoken(rig, 300ms));
  ASSERT_TRUE(tap(*rig.fx.shortcuts, default_dictate_chord()));
  ASSERT_TRUE(wait_for([&] {
    auto recent = rig.services().trace_store->recent(5);
    return recent && !recent->empty();
  }));
  EXPECT_EQ(rig.services().trace_store->recent(5)->front().trace.outcome, velto_core::trace::DictationOutcome::NoSpeech);
  EXPECT_TRUE(rig.clipboard->writes().empty());
  ASSERT_TRUE(wait_for([&] { return !stages(*rig.fx.desk.shell).empty() && stages(*rig.fx.desk.shell).back() == "no_speech"; }));
  ASSERT_TRUE(wait_for([&] { return rig.fx.app->process().capture->in_flight.load() == 0; }));
}

// A history file this build may not write (a newer build's): the settings view says so from the
// start, and the first dictation that is not saved tells the user once, in words, why.
TEST(DictationFlow, AHistoryThatCannotBeWrittenIsToldOnce) {
  velto_base::logging::CaptureSink logs;
  Rig rig;
  const auto data = *rig.fx.app->paths().data_dir;
  std::filesystem::create_directories(data);
  {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open((data / "history.redb").c_str(), &db), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(db,
                           "CREATE TABLE history_records(trace_id BLOB PRIMARY KEY, value BLOB NOT NULL,"
                           " device TEXT NOT NULL) WITHOUT ROWID;"
                           "CREATE TABLE history_time_index(stamp BLOB NOT NULL, trace_id BLOB NOT NULL,"
                           " PRIMARY KEY(stamp, trace_id)) WITHOUT ROWID;"
                           "PRAGMA user_version=2;",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
    sqlite3_close(db);
  }
  auto state = rig.start();
  ASSERT_TRUE(state);
  EXPECT_EQ(rig.services().history_warning.text(),
            "Dictation history isn't being saved this session (the history file belongs to a newer version of Velto). "
            "Your dictated text still pastes normally.");

  const auto not_saved = [&] {
    return logs
        .find("the dictation was delivered but its local-history record could not be persisted; delivery is "
              "unaffected -- a gap worth a bug report, not a failed dictation")
        .size();
  };
  const auto told = [&] {
    std::vector<velto_platform::desktop::OsNotice> out;
    velto_base::sync::LockGuard lock(rig.fx.desk.notifier->mutex);
    for (const auto& n : rig.fx.desk.notifier->shown) {
      if (n.notice.title == "Velto: dictations aren't being saved") out.push_back(n.notice);
    }
    return out;
  };
  const auto chord = default_dictate_chord();
  for (std::size_t dictation = 1; dictation <= 2; ++dictation) {
    ASSERT_TRUE(tap(*rig.fx.shortcuts, chord));
    ASSERT_TRUE(wait_for([&] { return rig.fx.app->process().capture->in_flight.load() == 1; }));
    ASSERT_TRUE(spoken(rig, 300ms));
    ASSERT_TRUE(tap(*rig.fx.shortcuts, chord));
    ASSERT_TRUE(wait_for([&] { return not_saved() == dictation; }));
    ASSERT_TRUE(wait_for([&] { return !told().empty(); }));
    ASSERT_TRUE(wait_for([&] { return !rig.services().dictation_active(); }));
    ASSERT_TRUE(wait_for([&] { return rig.fx.app->process().capture->in_flight.load() == 0; }));
  }
  const auto notices = told();
  ASSERT_EQ(notices.size(), 1u);
  EXPECT_TRUE(std::ranges::none_of(emitted(*rig.fx.desk.shell), [](const auto& e) { return e.first == "history-changed"; }));
  EXPECT_EQ(notices[0].body,
            "Your dictations aren't being saved to your history because the history file belongs to a newer version "
            "of Velto. They still paste as usual.");
}

}  // namespace
}  // namespace velto_app_lib::dictation
