// The diagnostics page's history lookup: texts by trace id, null where none is kept, and the
// sentence for a missing entry; the history is the program's, with or without the dictation keys.
#include "velto_app_lib/diagnostics/diagnostics_commands.hpp"

#include <gtest/gtest.h>

#include <map>

#include "velto_app_lib/commands/registry.hpp"
#include "velto_app_lib/services/app_services.hpp"
#include "velto_app_lib/settings/app_state.hpp"
#include "velto_app_lib/testing/fake_app.hpp"
#include "velto_core/history/entry.hpp"
#include "velto_core/history/trace_store.hpp"

namespace velto_app_lib::diagnostics {
namespace {

namespace json = velto_base::json;

// Runs the history command and folds the outcome into one string, marked "ok " or "error ", so
// that a single comparison covers both the result and its text. Arguments that do not parse are
// passed on as a default JSON value.
std::string history_entry(const commands::Registry& r, shell::App& app, std::string_view args) {
  auto v = json::parse(args);
  auto reply = r.run(app, "get_diagnostics_history_entry", commands::CommandArgs{v ? *v : json::Value{}, false});
  return reply ? "ok " + *reply : "error " + reply.error();
}

TEST(DiagnosticsCommands, HistoryEntryTextsByTraceId) {
  testing::FakeApp fx;
  commands::Registry r;
  add_diagnostics_commands(r);
  fx.start_services();
  // Nothing has been inserted yet, so the same id that succeeds further down is an error here.
  EXPECT_EQ(history_entry(r, *fx.app, R"({"traceId":"t1"})"), R"(error no history entry found for trace_id "t1")");

  auto store = fx.app->states().services->trace_store;
  velto_core::history::HistoryEntry kept;
  kept.trace.trace_id = "t1";
  kept.raw_text = "um hello";
  kept.cleaned_text = "Hello.";
  ASSERT_TRUE(store->insert(kept));
  // This entry has an id but no texts, so it must be found and answered with nulls.
  velto_core::history::HistoryEntry scrubbed;
  scrubbed.trace.trace_id = "t2";
  ASSERT_TRUE(store->insert(scrubbed));

  EXPECT_EQ(history_entry(r, *fx.app, R"({"traceId":"t1"})"), R"(ok {"rawText":"um hello","cleanedText":"Hello."})");
  EXPECT_EQ(history_entry(r, *fx.app, R"({"traceId":"t2"})"), R"(ok {"rawText":null,"cleanedText":null})");
  // The escaped quote in the JSON arrives as a plain quote, and the message repeats it without
  // escaping, which gives "T1 "x" with three quotes.
  EXPECT_EQ(history_entry(r, *fx.app, R"({"traceId":"T1 \"x"})"), R"(error no history entry found for trace_id "T1 "x")");
  // The wrong type is reported with the argument's name and the command's name, and the store
  // plays no part.
  EXPECT_EQ(history_entry(r, *fx.app, R"({"traceId":7})"),
            "error invalid args `traceId` for command `get_diagnostics_history_entry`: invalid type: integer `7`, expected a "
            "string");
}

// The snapshot of an empty history reports empty figures; then one row per recent dictation, the
// quiet-microphone hint only strictly below -35 dBFS.
TEST(DiagnosticsCommands, SnapshotOfRecentDictations) {
  testing::FakeApp fx;
  // The snapshot needs the settings state, which the history lookup in the test above does
  // without.
  fx.app->states().settings = settings::app_state_init(fx.dir.path());
  fx.start_services();
  commands::Registry r;
  add_diagnostics_commands(r);
  auto empty = r.run(*fx.app, "get_diagnostics_snapshot", json::Value{});
  ASSERT_TRUE(empty) << empty.error();
  EXPECT_NE(empty->find(R"("sessionCostUsdSinceLaunch":0.0,"historyTraces":[],"orphanedStageThreads":0,)"), std::string::npos)
      << *empty;
  // With start position 0, rfind can match only at the beginning, so this checks that the reply
  // opens with the microphone report.
  EXPECT_EQ(empty->rfind(R"({"permissions":{"mic":{"state":"unknown","headline":"Microphone: couldn't check",)", 0), 0u) << *empty;

  auto store = fx.app->states().services->trace_store;
  // The two peaks lie on either side of the limit: -35.1 is below it and gets the hint, while
  // -35.0 is exactly on it and gets none.
  for (auto [id, peak] : {std::pair{"quiet", -35.1f}, std::pair{"edge", -35.0f}}) {
    velto_core::history::HistoryEntry e;
    e.trace.trace_id = id;
    e.trace.audio.peak_dbfs = peak;
    ASSERT_TRUE(store->insert(e));
  }
  auto snap = r.run(*fx.app, "get_diagnostics_snapshot", json::Value{});
  ASSERT_TRUE(snap) << snap.error();
  auto parsed = json::parse(*snap);
  ASSERT_TRUE(parsed) << *snap;
  const auto* rows = parsed->find("historyTraces");
  ASSERT_TRUE(rows);
  ASSERT_EQ(rows->items().size(), 2u);
  std::map<std::string, const json::Value*> by_id;
  // Keyed by trace id, so the checks do not depend on the order of the rows. The pointers lead
  // into parsed, which has to stay alive while the map is used.
  for (const auto& row : rows->items()) by_id[row.find("traceId")->as_string()] = row.find("lowLevelHint");
  EXPECT_EQ(by_id["quiet"]->as_string(),
            "Mic input looks quiet (peak -35.1 dBFS). Try moving closer to the mic or raising its input gain.");
  EXPECT_TRUE(by_id["edge"]->is_null());
}

}  // namespace
}  // namespace velto_app_lib::diagnostics
