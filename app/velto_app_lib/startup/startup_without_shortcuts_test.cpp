// Start-up on a desktop that offers no global shortcuts (sway, GNOME): the dictation side starts
// and follows the commands the desktop's own shortcut settings run, and the warning says so;
// crash reports, the support bundles, the history and the notes'
// model status work through the program's own start-up and command table. (A whole meeting on
// such a desktop, from the page to its notes, is the meeting end-to-end test's.)
#include <gtest/gtest.h>

#include <filesystem>

#include "velto_app_lib/dictation/chords.hpp"
#include "velto_app_lib/dictation/desktop_keys.hpp"
#include "velto_app_lib/machine/machine.hpp"
#include "velto_app_lib/services/app_services.hpp"
#include "velto_app_lib/startup/command_table.hpp"
#include "velto_app_lib/startup/running_app_test_support.hpp"
#include "velto_app_lib/startup/startup.hpp"
#include "velto_app_lib/testing/fake_app.hpp"
#include "velto_base/json/value.hpp"
#include "velto_core/history/entry.hpp"
#include "velto_core/history/trace_store.hpp"

namespace velto_app_lib::startup {
namespace {

namespace fs = std::filesystem;

std::string run(const commands::Registry& r, shell::App& app, std::string_view name, std::string_view args) {
  auto v = velto_base::json::parse(args);
  auto reply = r.run(app, name, v ? *v : velto_base::json::Value{});
  return reply ? "ok " + *reply : "error " + reply.error();
}

TEST(StartUp, WithoutAShortcutServiceTheKeysAreTheDesktopsCommands) {
  testing::FakeApp fx;
  velto_core::telemetry::SharedTraceSink reporter_sink;
  auto desktop = fx.desk.services();
  desktop.start_crash_reporter = [&](const fs::path&, const std::string&, velto_core::telemetry::SharedTraceSink sink, auto) {
    reporter_sink = std::move(sink);
  };
  fx.app = std::make_unique<App>(desktop, testing::test_context(),
                                 shell::AppPaths{fx.dir.path() / "data", fx.dir.path() / "logs", {}}, std::vector<std::string>{});
  fx.app->states().machine.set(std::make_shared<machine::Machine>());
  ASSERT_TRUE(setup_hook(*fx.app));
  auto& states = fx.app->states();

  EXPECT_TRUE(states.dictation_keys.get());
  EXPECT_EQ(states.dictation_warnings.get()->shown_push_to_talk_warning(), dictation::kCommandsOnlyWarning);
  ASSERT_TRUE(states.services);
  auto& services = *states.services;

  // Crash reports go out over the program's sink in force.
  ASSERT_TRUE(reporter_sink);
  auto counter = std::make_shared<CountingSink>();
  (void)services.replace_sink(counter);
  reporter_sink->record_usage_signal(velto_core::telemetry::UsageSignal{
      velto_core::telemetry::UsageSignal::Feature{velto_core::telemetry::FeatureUse::PasteCheck}});
  EXPECT_EQ(counter->usage.load(), 1);

  // The support bundles, the history behind them and the notes' model status.
  const auto commands = application_commands();
  const auto debug = run(commands, *fx.app, "export_debug_bundle", "null");
  ASSERT_TRUE(debug.starts_with("ok ")) << debug;
  EXPECT_EQ(run(commands, *fx.app, "export_repro_bundle", R"({"includeContent":false})"),
            "error no dictation history to export yet");
  // Stamped now: an entry of 1970 is the start-up sweep's to prune, whenever that runs.
  velto_core::trace::DictationTrace trace;
  trace.trace_id = "t1";
  ASSERT_TRUE(services.trace_store->insert(velto_core::history::history_entry_new(*services.trace_store, trace, "hello", std::nullopt)));
  const auto repro = run(commands, *fx.app, "export_repro_bundle", R"({"includeContent":false})");
  ASSERT_TRUE(repro.starts_with("ok ")) << repro;
  EXPECT_NE(repro.find("repro-bundles"), std::string::npos) << repro;
  EXPECT_EQ(run(commands, *fx.app, "get_diagnostics_history_entry", R"({"traceId":"t1"})"),
            R"(ok {"rawText":"hello","cleanedText":null})");
  const auto notes = run(commands, *fx.app, "meeting_notes_model_status", "null");
  EXPECT_TRUE(notes.starts_with(R"(ok {"modelId":"")")) << notes;
}

}  // namespace
}  // namespace velto_app_lib::startup
