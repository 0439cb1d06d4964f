// The program's command table: every name the interface may call answers.
#include "velto_app_lib/startup/command_table.hpp"

#include <gtest/gtest.h>

#include "velto_app_lib/testing/fake_app.hpp"

namespace velto_app_lib::startup {
namespace {

namespace json = velto_base::json;
using namespace velto_app_lib::commands;

// Every name of the program's table reaches its body or its feature's sentence, and a body
// reads the argument keys the interface sends it.
TEST(CommandRegistry, EveryCommandOfTheProgramAnswers) {
  testing::FakeApp fx;
  const Registry r = application_commands();
  for (std::size_t i = 0; i < kCommandCount; ++i) {
    const auto& c = command_table()[i];
    if (!r.has_body(c.name)) {
      auto reply = r.run(*fx.app, c.name, CommandArgs{json::Value::object({}), false});
      ASSERT_FALSE(reply) << c.name;
      EXPECT_EQ(reply.error(), unavailable_sentence(c.feature)) << c.name;
      continue;
    }
    std::string keys;
    for (auto k : r.declared_keys(i)) keys += (keys.empty() ? "" : " ") + std::string(k);
    EXPECT_EQ(keys, c.keys) << c.name;
    // A bytes payload is refused on the first key before the body runs.
    if (!keys.empty()) {
      auto first = c.keys.substr(0, c.keys.find(' '));
      auto reply = r.run(*fx.app, c.name, CommandArgs{json::Value{}, true});
      ASSERT_FALSE(reply) << c.name;
      EXPECT_EQ(reply.error(), "invalid args `" + std::string(first) + "` for command `" + std::string(c.name) +
                                   "`: command " + std::string(c.name) + " expected a value for key " + std::string(first) +
                                   " but the IPC call used a bytes payload");
    }
  }
}

}  // namespace
}  // namespace velto_app_lib::startup
