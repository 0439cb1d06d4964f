/*
 * Exercises the filter through its public calls: the built-in list, the choice among overlapping
 * directives, the refusal of malformed lists and the fallback from the environment variable. The
 * first two tests run tables of target, level and expected answer through one helper, which names
 * the failing row.
 */
#include "velto_base/logging/filter.hpp"

#include <cstdlib>

#include <gtest/gtest.h>

namespace velto_base::logging {
namespace {

struct Case {
  const char* target;
  Level level;
  bool enabled;
};

void check(const Filter& f, std::initializer_list<Case> cases, const char* what) {
  for (const auto& c : cases) {
    EXPECT_EQ(f.enabled(c.target, c.level), c.enabled) << what << ": " << c.target << " at " << static_cast<int>(c.level);
  }
}

// The hub's warn directive also covers "velto_asr::hub::cache", but "velto_asr::hubris" only
// shares its letters and falls to the general info level.
TEST(LogFilter, BuiltInKeepsInfoButQuietsTheRuntimeBridgeAndTheHub) {
  check(Filter::built_in(),
        {{"velto_core::meeting", Level::Info, true},
         {"velto_app_lib", Level::Warn, true},
         {"velto_core::meeting", Level::Debug, false},
         {"onnxruntime", Level::Info, false},
         {"onnxruntime", Level::Warn, true},
         {"velto_asr::hub", Level::Info, false},
         {"velto_asr::hub::cache", Level::Info, false},
         {"velto_asr::hub", Level::Error, true},
         {"velto_asr::hubris", Level::Info, true}},
        "built-in");
}

TEST(LogFilter, DirectivesPickTheMostSpecificTarget) {
  // The space after a comma and the upper-case WARN are deliberate input: both must be accepted.
  // The capture directive is the longer match, so it silences even errors there while velto_core
  // stays at debug. With no bare level in the list, "velto_app_lib" is covered by nothing and is
  // off.
  auto f = Filter::parse("velto_core=debug, velto_core::capture=off,velto_asr=WARN");
  ASSERT_TRUE(f.has_value());
  check(*f,
        {{"velto_core", Level::Debug, true},
         {"velto_core::meeting::store", Level::Debug, true},
         {"velto_core::meeting", Level::Trace, false},
         {"velto_core::capture", Level::Error, false},
         {"velto_core_extra", Level::Error, false},  // not a sub-module; nothing covers it
         {"velto_asr::vad", Level::Info, false},
         {"velto_asr::vad", Level::Warn, true},
         {"velto_app_lib", Level::Error, false}},
        "directives");
}

TEST(LogFilter, OneBrokenDirectiveRefusesTheWholeList) {
  // In order: an unknown level after a good directive, an unknown bare level, an empty target, a
  // space inside a target, and an empty level.
  for (const char* text : {"info,velto_core=loud", "verbose", "=info", "velto core=info", "info,velto_core="}) {
    EXPECT_FALSE(Filter::parse(text).has_value()) << text;
  }
  // Empty text and a trailing comma leave only blank parts, which are not errors.
  for (const char* text : {"", "info,", "warn,velto_core::keystore=trace"}) {
    EXPECT_TRUE(Filter::parse(text).has_value()) << text;
  }
}

TEST(LogFilter, TheEnvironmentReplacesTheDefaultOnlyWhenItParses) {
  struct EnvCase {
    const char* value;  // null: unset
    bool hub_info;      // whether info of the hub gets through
    bool core_info;
  };
  // A list that parses replaces the default entirely: with only the hub named, velto_core loses
  // its info events. A list that fails gives the default back whole, so the good "info" beside a
  // bad directive is not used on its own.
  const EnvCase cases[] = {
      {nullptr, false, true},
      {"velto_asr::hub=info", true, false},  // only the list decides
      {"info,velto_asr::hub=nonsense", false, true},
      {"info,velto_asr::hub=info,\xff", false, true},  // not valid UTF-8
      {"", false, true},                               // empty: as if unset
  };
  for (const auto& c : cases) {
    // The 1 makes setenv overwrite the value left by the previous case.
    if (c.value) setenv(kFilterEnvVar, c.value, 1); else unsetenv(kFilterEnvVar);
    auto f = Filter::from_env();
    EXPECT_EQ(f.enabled("velto_asr::hub", Level::Info), c.hub_info) << (c.value ? c.value : "(unset)");
    EXPECT_EQ(f.enabled("velto_core::keystore", Level::Info), c.core_info) << (c.value ? c.value : "(unset)");
  }
  // The environment belongs to the whole process, so the variable is cleared to keep the last case
  // from reaching later tests.
  unsetenv(kFilterEnvVar);
}

}  // namespace
}  // namespace velto_base::logging
