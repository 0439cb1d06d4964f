/*
 * Pins how the settings records are read from JSON: which keys may be absent, which spellings are
 * accepted, and the exact text and position of the errors. The tests push small JSON texts through
 * outcome(), which reduces a read to "ok" or its error text, or leave keys out of the defaults
 * through read_defaults_without(). Accepted values are then looked at separately, because "ok"
 * alone does not show what was stored. The last test covers the paste combo parser, which takes
 * plain text and has error messages of its own.
 */
#include "velto_core/config/app_config.hpp"

#include <gtest/gtest.h>

#include "velto_core/config/field_defaults_test_support.hpp"

namespace {

namespace cfg = velto_core::config;

// Keeps only success or the error text, so that reads of different record types fit into one table
// of strings. The value read is thrown away.
template <class T>
std::string outcome(std::string_view text) {
  auto r = velto_base::json::from_text<T>(text);
  return r ? "ok" : r.error().text();
}

TEST(AppConfigRecord, RequiredKeysAndArrayForm) {
  // Both keys are absent, yet the error names only paste_combo. It comes before cleanup_mode in
  // the record's member order, whatever the order in this array.
  constexpr std::string_view required[] = {"cleanup_mode", "paste_combo"};
  auto r = cfg::defaults_tests::read_defaults_without(required);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "missing field `paste_combo`");
  // Absent optional keys take the reader's values, not the defaults list's.
  constexpr std::string_view optional_members[] = {"hold_to_talk_key", "cleanup_fallback_provider",
                                                   "show_in_dock_while_open", "input_device_order",
                                                   "meeting_assistant_access", "dictation_model"};
  auto m = cfg::defaults_tests::read_defaults_without(optional_members);
  ASSERT_TRUE(m);
  // A fresh install has right_ctrl here, but a file without the key reads as no key at all. Adding
  // the fresh-install value to the reader would change what such a file means.
  EXPECT_FALSE(m->hold_to_talk_key);
  EXPECT_FALSE(m->cleanup_fallback_provider);
  EXPECT_TRUE(m->show_in_dock_while_open);
  EXPECT_EQ(m->input_device_order.size(), 1u);
  // The array form is recognised but needs a value for each of the 47 members. The column is where
  // the text ends: "[28, true]" is 10 characters long.
  EXPECT_EQ(outcome<cfg::AppConfig>("[28, true]"), "invalid length 2, expected struct AppConfig with 47 elements at line 1 column 10");
  EXPECT_EQ(outcome<cfg::AppConfig>("\"x\""), "invalid type: string \"x\", expected struct AppConfig at line 1 column 3");
}

TEST(AppConfigRecord, NestedRecordsAndValueSets) {
  using Devices = std::vector<cfg::InputDeviceEntry>;
  struct Case {
    std::string_view what;
    std::string result;
  };
  // The result strings are computed while this table is built. The device rows show that kind may
  // stand last, that members beside system_default are ignored, and that variant names are matched
  // with their case. A variant without data may also be written as an object holding null, so
  // {"usb":null} reads and {"usb":1} does not. The kind tag is stricter and takes no object.
  const Case cases[] = {
      {"system_default with extras", outcome<Devices>(R"([{"kind":"system_default","name":"x","id":5}])")},
      {"kind last", outcome<Devices>(R"([{"id":"a","name":"b","transport":"usb","first_seen_ms":1,"kind":"device"}])")},
      {"no first_seen_ms", outcome<Devices>(R"([{"kind":"device","id":"a","name":"b","transport":"usb"}])")},
      {"negative first_seen_ms",
       outcome<Devices>(R"([{"kind":"device","id":"a","name":"b","transport":"usb","first_seen_ms":-1}])")},
      {"fractional first_seen_ms",
       outcome<Devices>(R"([{"kind":"device","id":"a","name":"b","transport":"usb","first_seen_ms":1.5}])")},
      {"transport USB", outcome<Devices>(R"([{"kind":"device","id":"a","name":"b","transport":"USB","first_seen_ms":1}])")},
      {"transport object",
       outcome<Devices>(R"([{"kind":"device","id":"a","name":"b","transport":{"usb":null},"first_seen_ms":1}])")},
      {"transport object 1",
       outcome<Devices>(R"([{"kind":"device","id":"a","name":"b","transport":{"usb":1},"first_seen_ms":1}])")},
      {"kind object", outcome<Devices>(R"([{"kind":{"device":null}}])")},
      {"kind twice", outcome<Devices>(R"([{"kind":"system_default","kind":"device"}])")},
      {"kind unknown", outcome<Devices>(R"([{"kind":"mic"}])")},
      {"no kind", outcome<Devices>(R"([{"id":"a"}])")},
      {"bare string", outcome<Devices>(R"(["system_default"])")},
      {"empty list", outcome<Devices>("[]")},
      {"null list", outcome<Devices>("null")},
      {"own_server without context", outcome<std::optional<cfg::OwnServerConfig>>(R"({"base_url":"u","model":"m"})")},
      {"own_server null context", outcome<cfg::OwnServerConfig>(R"({"base_url":"u","model":"m","context_tokens":null})")},
      {"own_server big context",
       outcome<cfg::OwnServerConfig>(R"({"base_url":"u","model":"m","context_tokens":4294967296})")},
      {"own_server no model", outcome<cfg::OwnServerConfig>(R"({"base_url":"u"})")},
      {"setup step only", outcome<cfg::SetupProgress>(R"({"step":"keys","models_skipped":true})")},
      {"setup tryCounted null", outcome<cfg::SetupProgress>(R"({"step":"keys","tryCounted":null})")},
      {"setup step mode", outcome<cfg::SetupProgress>(R"({"step":"mode"})")},
      {"model follows_release", outcome<cfg::DictationModelChoice>(R"("follows_release")")},
      {"model follows_release object", outcome<cfg::DictationModelChoice>(R"({"follows_release":null})")},
      {"model picked bare", outcome<cfg::DictationModelChoice>(R"("picked")")},
      {"model picked null", outcome<cfg::DictationModelChoice>(R"({"picked":null})")},
      {"model picked", outcome<cfg::DictationModelChoice>(R"({"picked":"m"})")},
      {"model two members", outcome<cfg::DictationModelChoice>(R"({"picked":"m","follows_release":null})")},
      {"provider OpenAI", outcome<cfg::CloudProvider>(R"("OpenAI")")},
      {"account without calendars", outcome<cfg::CalendarAccount>(R"({"provider":"google","account":"a"})")},
      {"account empty calendars", outcome<cfg::CalendarAccount>(R"({"provider":"apple","account":"a","calendars":[]})")},
      {"vocabulary extra", outcome<cfg::VocabularyEntry>(R"({"spoken":"a","written":"b","x":1})")},
      {"snippet missing", outcome<cfg::SnippetEntry>(R"({"trigger":"a"})")},
  };
  // Row i answers row i of the table above. A missing field is reported at the closing brace,
  // since only there is it known to be absent: {"base_url":"u"} has 16 characters, hence column
  // 16. A bad value is reported at its own last character: in [{"kind":"mic"}] the closing quote
  // of mic is character 14. The rejected context size 4294967296 is one more than a u32 can hold.
  const std::string expected[] = {
      "ok",
      "ok",
      "missing field `first_seen_ms` at line 1 column 56",
      "invalid value: integer `-1`, expected u64 at line 1 column 74",
      "invalid type: floating point `1.5`, expected u64 at line 1 column 75",
      "unknown variant `USB`, expected one of `built_in`, `usb`, `bluetooth`, `iphone`, `virtual`, `other` at line 1 "
      "column 55",
      "ok",
      "invalid type: integer `1`, expected unit at line 1 column 58",
      "invalid type: map, expected variant identifier at line 1 column 24",
      "duplicate field `kind` at line 1 column 32",
      "unknown variant `mic`, expected `system_default` or `device` at line 1 column 14",
      "missing field `kind` at line 1 column 11",
      "invalid type: string \"system_default\", expected internally tagged enum InputDeviceEntry at line 1 column 17",
      "ok",
      "invalid type: null, expected a sequence at line 1 column 4",
      "ok",
      "ok",
      "invalid value: integer `4294967296`, expected u32 at line 1 column 55",
      "missing field `model` at line 1 column 16",
      "ok",
      "invalid type: null, expected a boolean at line 1 column 32",
      "unknown variant `mode`, expected one of `welcome`, `dictation_and_meetings`, `models`, `keys`, `try_it`, "
      "`how_to_use` at line 1 column 14",
      "ok",
      "ok",
      "invalid type: unit variant, expected newtype variant at line 1 column 8",
      "invalid type: null, expected a string at line 1 column 14",
      "ok",
      "invalid length 2, expected map with a single key at line 1 column 37",
      "unknown variant `OpenAI`, expected one of `open_router`, `openrouter`, `open_ai`, `openai`, `anthropic` at "
      "line 1 column 8",
      "missing field `calendars` at line 1 column 35",
      "ok",
      "ok",
      "missing field `expansion` at line 1 column 15",
  };
  // The tables are matched by index alone, so a row added to just one of them stops the
  // compilation here and does not shift the later messages.
  static_assert(std::size(cases) == std::size(expected));
  for (std::size_t i = 0; i < std::size(cases); ++i) EXPECT_EQ(cases[i].result, expected[i]) << cases[i].what;

  // The unknown key models_skipped leaves no trace in the record, and the members that are absent
  // read as empty and false. An explicit null for tryCounted is an error in the table above, so
  // absent and null are not the same there.
  auto setup = velto_base::json::from_text<cfg::SetupProgress>(R"({"step":"keys","models_skipped":true})");
  EXPECT_EQ(*setup, (cfg::SetupProgress{cfg::SetupStep::Keys, std::nullopt, false}));
  // Both spellings with an underscore are accepted on reading, but the writer has one form for
  // each provider. A file with open_router therefore holds openrouter after its next save.
  auto provider = velto_base::json::from_text<cfg::CloudProvider>(R"("open_router")");
  EXPECT_EQ(*velto_base::json::to_text(*provider), R"("openrouter")");
  EXPECT_EQ(*velto_base::json::to_text(*velto_base::json::from_text<cfg::CloudProvider>(R"({"open_ai":null})")), R"("openai")");
  EXPECT_EQ(cfg::serialize_input_transport(cfg::InputTransport::BuiltIn), "built_in");
  // The wording matches the table's row for USB without the line and column, as this call is given
  // a bare name and has no position to report.
  EXPECT_EQ(cfg::input_transport_from_name("USB").error().message,
            "unknown variant `USB`, expected one of `built_in`, `usb`, `bluetooth`, `iphone`, `virtual`, `other`");
}

TEST(AppConfigRecord, ParsePasteCombo) {
  // Letter case is ignored here, unlike in the JSON form of the variant names above.
  EXPECT_EQ(cfg::parse_paste_combo("STANDARD"), cfg::PasteCombo::Standard);
  EXPECT_EQ(cfg::parse_paste_combo("Terminal_Ctrl_Shift_V"), cfg::PasteCombo::TerminalCtrlShiftV);
  // Spaces are not trimmed. The error quotes the text after lowercasing, so " Standard" appears as
  // " standard".
  EXPECT_EQ(cfg::parse_paste_combo(" Standard").error(),
            "unknown paste combo \" standard\" (expected one of: standard, terminal_ctrl_shift_v)");
  EXPECT_EQ(cfg::parse_paste_combo("").error(),
            "unknown paste combo \"\" (expected one of: standard, terminal_ctrl_shift_v)");
}

}  // namespace
