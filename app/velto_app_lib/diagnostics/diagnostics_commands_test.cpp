// The diagnostics page's history lookup: texts by trace id, null where none is kept, and the
// sentences for a missing entry and a run without the hotkey side.
#include "velto_app_lib/diagnostics/diagnostics_commands.hpp"

#include <gtest/gtest.h>

#include "velto_app_lib/commands/registry.hpp"
#include "velto_app_lib/hotkey/hotkey_state.hpp"
#include "velto_app_lib/testing/fake_app.hpp"
#include "velto_core/history/entry.hpp"
#include "velto_core/history/memory_store.hpp"

namespace velto_app_lib::diagnostics {
namespace {

namespace json = velto_base::json;

std::string history_entry(const commands::Registry& r, shell::App& app, std::string_view args) {
  auto v = json::parse(args);
  auto reply = r.run(app, "get_diagnostics_history_entry", commands::CommandArgs{v ? *v : json::Value{}, false});
  return reply ? "ok " + *reply : "error " + reply.error();
}

TEST(DiagnosticsCommands, HistoryEntryTextsByTraceId) {
  testing::FakeApp fx;
  commands::Registry r;
  add_diagnostics_commands(r);
  EXPECT_EQ(history_entry(r, *fx.app, R"({"traceId":"t1"})"),
            "error push-to-talk is not available this session (hotkey initialisation failed at startup); history is "
            "unavailable");

  auto store = std::make_shared<velto_core::history::MemoryTraceStore>();
  velto_core::history::HistoryEntry kept;
  kept.trace.trace_id = "t1";
  kept.raw_text = "um hello";
  kept.cleaned_text = "Hello.";
  ASSERT_TRUE(store->insert(kept));
  velto_core::history::HistoryEntry scrubbed;
  scrubbed.trace.trace_id = "t2";
  ASSERT_TRUE(store->insert(scrubbed));
  auto hotkeys = std::make_shared<hotkey::HotkeyState>();
  hotkeys->trace_store = store;
  fx.app->states().hotkeys.set(hotkeys);

  EXPECT_EQ(history_entry(r, *fx.app, R"({"traceId":"t1"})"), R"(ok {"rawText":"um hello","cleanedText":"Hello."})");
  EXPECT_EQ(history_entry(r, *fx.app, R"({"traceId":"t2"})"), R"(ok {"rawText":null,"cleanedText":null})");
  EXPECT_EQ(history_entry(r, *fx.app, R"({"traceId":"T1 \"x"})"), R"(error no history entry found for trace_id "T1 "x")");
  EXPECT_EQ(history_entry(r, *fx.app, R"({"traceId":7})"),
            "error invalid args `traceId` for command `get_diagnostics_history_entry`: invalid type: integer `7`, expected a "
            "string");
}

}  // namespace
}  // namespace velto_app_lib::diagnostics
