// The command registry: arguments read key by key into the declared record, replies written from
// the declared record, and the dispatcher's sentences for what cannot be read.
#include "velto_app_lib/commands/registry.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "velto_app_lib/testing/fake_app.hpp"

namespace velto_app_lib::commands {
namespace {

namespace json = velto_base::json;

struct NoteArgs {
  std::string text;
  std::optional<std::uint32_t> times;
};
constexpr auto kNoteArgs = json::Fields{json::req("text", &NoteArgs::text), json::opt("times", &NoteArgs::times)};

Registry sample() {
  Registry r;
  r.add<NoteArgs, std::string>("note", kNoteArgs, [](shell::App&, NoteArgs a) -> std::expected<std::string, std::string> {
    if (a.text == "refuse") return std::unexpected(std::string("That note is refused."));
    return a.text + "x" + std::to_string(a.times.value_or(1));
  });
  r.add<Done>("ping", [](shell::App&) -> std::expected<Done, std::string> { return Done{}; });
  return r;
}

TEST(CommandRegistry, ReadsArgumentsByKeyAndWritesTheReply) {
  testing::FakeApp fx;
  const Registry r = sample();
  auto run = [&](std::string_view name, std::string_view args) {
    auto v = json::parse(args);
    return r.run(*fx.app, name, v ? *v : json::Value{});
  };
  struct Case {
    std::string_view name, args;
    Reply want;
  };
  const std::string missing = "invalid args `text` for command `note`: command note missing required key text";
  const Case cases[] = {
      {"note", R"({"text":"a","times":3})", R"("ax3")"},
      {"note", R"({"times":2,"text":"b","extra":[1]})", R"("bx2")"},  // order and unknown keys do not matter
      {"note", R"({"text":"c","times":null})", R"("cx1")"},           // null: an optional argument has no value
      {"note", R"({"times":2})", std::unexpected(missing)},
      {"note", R"(["a", 3])", std::unexpected(missing)},              // not an object: every key is missing
      {"note", "not json", std::unexpected(missing)},
      {"note", R"({"text":null})", std::unexpected("invalid args `text` for command `note`: invalid type: null, expected a string")},
      {"note", R"({"text":"d","times":-1})",
       std::unexpected("invalid args `times` for command `note`: invalid value: integer `-1`, expected u32")},
      {"note", R"({"text":"refuse"})", std::unexpected("That note is refused.")},
      {"ping", R"([1, 2])", "null"},                                  // no arguments: any value is accepted
      {"Ping", "{}", std::unexpected("command Ping not found")},
      {"ping ", "{}", std::unexpected("command ping  not found")},
      {"", "{}", std::unexpected("command  not found")},
  };
  for (const auto& c : cases) EXPECT_EQ(run(c.name, c.args), c.want) << c.name << " " << c.args;
  EXPECT_TRUE(r.contains("note"));
  EXPECT_FALSE(r.contains("not"));
}

TEST(CommandRegistry, AMissingStateFailsWithTheDispatcherSentence) {
  std::shared_ptr<int> absent;
  auto r = need_state(absent, "state", "set_show_in_dock_while_open");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(),
            "state not managed for field `state` on command `set_show_in_dock_while_open`. You must call `.manage()` "
            "before using this command");
  auto present = std::make_shared<int>(7);
  EXPECT_EQ(need_state(present, "state", "x")->get(), 7);
}

}  // namespace
}  // namespace velto_app_lib::commands
