// The command table and registry: exact name matching, arguments read key by key into the
// declared record, replies written from the declared record, and the dispatcher's sentences.
#include "velto_app_lib/commands/registry.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <set>
#include <string>

#include "velto_app_lib/testing/fake_app.hpp"

namespace velto_app_lib::commands {
namespace {

namespace json = velto_base::json;

// Turns both outcomes into one string, so that a result and a failure with the same words still
// compare as different and a mismatch prints readably.
std::string show(const Reply& r) { return r ? "ok " + *r : "error " + r.error(); }

// The registry uses one index for both the table and its own entries, so each name has to lead
// back to its own position.
TEST(CommandTable, HoldsEveryNameOnceAndMatchesOnlyExactNames) {
  std::set<std::string_view> names;
  int sync = 0;
  for (std::size_t i = 0; i < kCommandCount; ++i) {
    const auto& c = command_table()[i];
    EXPECT_TRUE(names.insert(c.name).second) << c.name;
    EXPECT_GE(c.name.size(), 10u) << c.name;
    EXPECT_LE(c.name.size(), 38u) << c.name;
    // Together with the two bounds above this accepts lengths 10 to 34 and 38; a new name of 36
    // characters would fail here.
    EXPECT_TRUE(c.name.size() < 35 || c.name.size() > 37) << c.name;
    EXPECT_EQ(find_command(c.name), i) << c.name;
    sync += c.kind == Kind::Sync;
  }
  // Adding or removing a sync command, or changing a command's kind, means changing this count.
  EXPECT_EQ(sync, 84);
  // Near misses differ by case, by a space at either end, or by one character too few or too many.
  // The long one has 39 characters, one more than the longest length accepted above.
  for (std::string_view miss : {"Get_settings", "get_settings ", "get_setting", "", " get_settings", "get_settingsx",
                                "set_meeting_notes_use_cleanup_providerx", "get\0settings"}) {
    EXPECT_EQ(find_command(miss), std::nullopt) << miss;
  }
}

struct SnippetArgs {
  std::string trigger;
  std::string expansion;
};
constexpr auto kSnippetArgs =
    json::Fields{json::req("trigger", &SnippetArgs::trigger), json::req("expansion", &SnippetArgs::expansion)};

// Covers two kinds of optional argument: `key` stays visibly absent, while `minutes` falls back to
// its plain default. With both null, the body below answers "none/0".
struct HoldArgs {
  std::optional<std::string> key;
  std::uint32_t minutes = 0;
};
constexpr auto kHoldArgs = json::Fields{json::opt("key", &HoldArgs::key), json::opt("minutes", &HoldArgs::minutes)};

// The names must be real entries of the command table, because registering any other would abort
// the test program. start_meeting gets no body, which the cases below rely on.
Registry sample() {
  Registry r;
  r.add<SnippetArgs, std::string>("add_snippet", kSnippetArgs,
                                  [](shell::App&, SnippetArgs a) -> std::expected<std::string, std::string> {
                                    // A failure from the body itself reaches the caller word for
                                    // word, without the "invalid args" prefix that argument errors
                                    // carry.
                                    if (a.trigger == "refuse") return std::unexpected(std::string("That snippet is refused."));
                                    return a.trigger + "=" + a.expansion;
                                  });
  r.add<HoldArgs, std::string>("set_hold_to_talk_key", kHoldArgs, [](shell::App&, HoldArgs a) -> std::expected<std::string, std::string> {
    return a.key.value_or("none") + "/" + std::to_string(a.minutes);
  });
  r.add<Done>("finish_setup", [](shell::App&) -> std::expected<Done, std::string> { return Done{}; });
  return r;
}

TEST(CommandRegistry, ReadsArgumentsInDeclaredOrderAndRepliesOnce) {
  testing::FakeApp fx;
  const Registry r = sample();
  auto run = [&](std::string_view name, std::string_view args, bool bytes = false) {
    // Text that does not parse becomes a default value, which is not an object. "not json"
    // therefore ends as a missing `trigger`, and the empty text is still fine for finish_setup.
    auto v = json::parse(args);
    return r.run(*fx.app, name, CommandArgs{v ? *v : json::Value{}, bytes});
  };
  struct Case {
    std::string_view name, args;
    // A plain string here means success and std::unexpected a failure. Successful text is JSON, so
    // a string reply is expected with its quotes, as in "a=b", and a Done reply as null.
    Reply want;
    bool bytes = false;
  };
  const std::string pre = "invalid args `trigger` for command `add_snippet`: ";
  // Fields are checked in declared order and the first failure ends the reading, so an empty
  // object complains about `trigger` and never gets to `expansion`. The bytes case carries valid
  // JSON as well, to show that the flag is looked at first. Null for a required member is passed
  // to the reader and fails as a wrong type, not as a missing key.
  const Case cases[] = {
      {"add_snippet", R"({"trigger":"a","expansion":"b"})", R"("a=b")"},
      {"add_snippet", R"({"expansion":"b","x":[1],"trigger":"a"})", R"("a=b")"},  // order and unknown keys do not matter
      {"add_snippet", R"({"trigger":"a"})",
       std::unexpected("invalid args `expansion` for command `add_snippet`: command add_snippet missing required key expansion")},
      {"add_snippet", "{}", std::unexpected(pre + "command add_snippet missing required key trigger")},
      {"add_snippet", R"(["a","b"])", std::unexpected(pre + "command add_snippet missing required key trigger")},
      {"add_snippet", "not json", std::unexpected(pre + "command add_snippet missing required key trigger")},
      {"add_snippet", R"({"trigger":null,"expansion":"b"})", std::unexpected(pre + "invalid type: null, expected a string")},
      {"add_snippet", R"({"trigger":3,"expansion":"b"})", std::unexpected(pre + "invalid type: integer `3`, expected a string")},
      {"add_snippet", R"({"trigger":"a","expansion":"b"})",
       std::unexpected(pre + "command add_snippet expected a value for key trigger but the IPC call used a bytes payload"), true},
      {"add_snippet", R"({"trigger":"refuse","expansion":"b"})", std::unexpected("That snippet is refused.")},
      // Null and absence both mean "no value", and only for an optional argument.
      {"set_hold_to_talk_key", "{}", R"("none/0")"},
      {"set_hold_to_talk_key", R"({"key":null,"minutes":null})", R"("none/0")"},
      {"set_hold_to_talk_key", R"({"key":"fn","minutes":3})", R"("fn/3")"},
      {"set_hold_to_talk_key", R"({"minutes":8192.0})",
       std::unexpected("invalid args `minutes` for command `set_hold_to_talk_key`: invalid type: floating point `8192.0`, expected u32")},
      {"set_hold_to_talk_key", R"({"minutes":-1})",
       std::unexpected("invalid args `minutes` for command `set_hold_to_talk_key`: invalid value: integer `-1`, expected u32")},
      {"finish_setup", R"([1, 2])", "null"},  // no arguments: any value is accepted
      {"finish_setup", "", "null", true},
      // Matched exactly; a name in the table without a body answers its feature's sentence.
      {"Finish_setup", "{}", std::unexpected("Command Finish_setup not found")},
      {"finish_setup ", "{}", std::unexpected("Command finish_setup  not found")},
      {"", "{}", std::unexpected("Command  not found")},
      {"start_meeting", "{}", std::unexpected("Meeting recording is not available in this build yet.")},
  };
  // Both sides go through show(), and the name and arguments are printed to tell which case
  // failed.
  for (const auto& c : cases) EXPECT_EQ(show(run(c.name, c.args, c.bytes)), show(c.want)) << c.name << " " << c.args;
  EXPECT_TRUE(r.has_body("add_snippet"));
  EXPECT_FALSE(r.has_body("start_meeting"));
  // has_body answers false both for a table name without a body and for a name outside the table.
  EXPECT_FALSE(r.has_body("no_such_command"));
}

// need_state turns a null pointer into an error before anything is dereferenced, so a body can
// pass that error on as its own.
TEST(CommandRegistry, AMissingStateFailsWithTheDispatcherSentence) {
  std::shared_ptr<int> absent;
  auto r = need_state(absent, "state", "set_show_in_dock_while_open");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(),
            "state not managed for field `state` on command `set_show_in_dock_while_open`. You must call `.manage()` "
            "before using this command");
  auto present = std::make_shared<int>(7);
  // Success holds a reference to the shared object and not a copy, so the shared pointer must stay
  // alive while it is used.
  EXPECT_EQ(need_state(present, "state", "x")->get(), 7);
}

}  // namespace
}  // namespace velto_app_lib::commands
