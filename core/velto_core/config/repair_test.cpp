/*
 * Runs the settings repair on documents that differ from a current one in a few members, and
 * checks both the resulting members and the names reported as replaced. One table holds the cases,
 * with changes and expectations as JSON text, so a further case is a further row. An empty list of
 * names marks a member that was left alone or adjusted silently. A second test goes through the
 * whole migration, to see a null member counted as malformed and not as missing.
 */
#include "velto_core/config/migrate.hpp"

#include <algorithm>
#include <string>

#include <gtest/gtest.h>

#include "velto_core/config/migrate_test_support.hpp"
#include "velto_core/config/tree_checks_test_support.hpp"

namespace {

namespace mig = velto_core::config::migrate;
using Names = std::vector<std::string>;
using velto_core::config::migrate_tests::current_document_with;
using velto_core::config::migrate_tests::has_members;
using velto_core::config::migrate_tests::migrated;
using velto_core::config::migrate_tests::names;
using velto_core::config::migrate_tests::tree;

// The muted-series member holding series `first` to `last` of one provider; series `odd` (when
// given) is an entry of another provider that cannot be read.
std::string muted_series(int first, int last, int odd = 0) {
  std::string text = R"({"calendar_muted_series": [)";
  for (int i = first; i <= last; ++i) {
    // The separator goes before each entry but the first, since JSON allows no trailing comma.
    if (i != first) text += ", ";
    // The default `odd` of 0 matches no entry here, as the series in these tests start at 1 or
    // later.
    text += i == odd ? R"({"provider": "yahoo", "series_id": "x"})"
                     : R"({"provider": "google", "series_id": ")" + std::to_string(i) + R"("})";
  }
  return text + "]}";
}

TEST(Repair, ReplacesOnlyWhatCannotBeRead) {
  // 250 entries are 50 over the cap of 200, so series 51 to 250 are what must remain.
  const std::string muted = muted_series(1, 250);
  const std::string muted_kept = muted_series(51, 250);
  // Series 101 is among the last 200 and would survive the cap, so the bad entry cannot vanish
  // merely by being cut off.
  const std::string muted_one_bad = muted_series(1, 250, 101);
  // The members each case sets, the members expected after the repair, and the names it
  // reports, in order.
  struct Case {
    std::string_view what;
    std::string_view changes;
    // Only the members named here are compared, and one that is absent from the document reads as
    // null, so an expected null does not prove that the member is there.
    std::string_view expect;
    // Names separated by spaces; empty when nothing may be reported, even if a value was changed.
    std::string_view repaired;
  };
  // Reported and silent changes stand side by side: a token count of 500000 comes down to 131072
  // with no name, while -1 becomes null under its name. The last case starts its text with
  // dictation_model, yet that name is expected last: the order is the repair's own, not that of
  // the text.
  const Case cases[] = {
      {"paste null", R"({"paste_combo": null})", R"({"paste_combo": "standard"})", "paste_combo"},
      {"paste 5", R"({"paste_combo": 5})", R"({"paste_combo": "standard"})", "paste_combo"},
      {"primary gpt", R"({"cleanup_primary_provider": "gpt", "cleanup_primary_model": "mine"})",
       R"({"cleanup_primary_provider": "openai", "cleanup_primary_model": "gpt-5.6-luna"})",
       "cleanup_primary_provider cleanup_primary_model"},
      {"fallback null", R"({"cleanup_fallback_provider": null})", R"({"cleanup_fallback_provider": null})", ""},
      {"fallback alias", R"({"cleanup_fallback_provider": "open_ai"})", R"({"cleanup_fallback_provider": "open_ai"})",
       ""},
      {"hold null", R"({"hold_to_talk_key": null})", R"({"hold_to_talk_key": null})", ""},
      {"hold case", R"({"hold_to_talk_key": "Right_Ctrl"})", R"({"hold_to_talk_key": "right_ctrl"})",
       "hold_to_talk_key"},
      {"own server normalised",
       R"({"own_server": {"base_url": "  https://LLM.example.test:443/v1/chat/completions  ", "model": " qwen ",
                          "context_tokens": 0}})",
       R"({"own_server": {"base_url": "https://llm.example.test/v1", "model": "qwen", "context_tokens": null}})", ""},
      {"own server ftp", R"({"own_server": {"base_url": "ftp://x/", "model": "m"}, "cleanup_mode": "own_server"})",
       R"({"own_server": null, "cleanup_mode": "off"})", "own_server cleanup_mode"},
      {"own server null", R"({"own_server": null, "cleanup_mode": "own_server"})", R"({"cleanup_mode": "off"})",
       "cleanup_mode"},
      {"own server unreadable", R"({"own_server": {"base_url": "http://x"}})", R"({"own_server": null})",
       "own_server"},
      {"own server capped", R"({"own_server": {"base_url": "http://x:8080/", "model": "m", "context_tokens": 999999}})",
       R"({"own_server": {"base_url": "http://x:8080", "model": "m", "context_tokens": 131072}})", ""},
      {"own server plain http accepted",
       R"({"own_server": {"base_url": "http://192.0.2.9:8080/", "model": "m", "plain_http_key_accepted": true}})",
       R"({"own_server": {"base_url": "http://192.0.2.9:8080", "model": "m", "context_tokens": null,
                          "plain_http_key_accepted": true}})", ""},
      {"context big", R"({"cleanup_primary_context_tokens": 500000})", R"({"cleanup_primary_context_tokens": 131072})",
       ""},
      {"context zero", R"({"cleanup_primary_context_tokens": 0})", R"({"cleanup_primary_context_tokens": null})", ""},
      {"context negative", R"({"cleanup_primary_context_tokens": -1})", R"({"cleanup_primary_context_tokens": null})",
       "cleanup_primary_context_tokens"},
      {"context float", R"({"cleanup_primary_context_tokens": 4096.0})",
       R"({"cleanup_primary_context_tokens": null})", "cleanup_primary_context_tokens"},
      {"context text", R"({"cleanup_primary_context_tokens": "4096"})", R"({"cleanup_primary_context_tokens": null})",
       "cleanup_primary_context_tokens"},
      {"devices null", R"({"input_device_order": null, "input_device_order_edited_ms": null})",
       R"({"input_device_order": [{"kind": "system_default"}], "input_device_order_edited_ms": null})",
       "input_device_order"},
      {"muted capped", muted, muted_kept, ""},
      // One bad entry among 250 replaces the whole list.
      {"muted one bad", muted_one_bad, R"({"calendar_muted_series": []})", "calendar_muted_series"},
      {"user 42", R"({"user_name": 42})", R"({"user_name": null})", "user_name"},
      {"user empty", R"({"user_name": ""})", R"({"user_name": ""})", ""},
      {"launch text not repaired", R"({"launch_at_login": "yes"})", R"({"launch_at_login": "yes"})", ""},
      {"several in order", R"({"dictation_model": "picked", "paste_combo": 1, "calendar_prompts": "no"})",
       R"({"dictation_model": "follows_release"})", "paste_combo calendar_prompts dictation_model"},
  };
  for (const auto& c : cases) {
    // The repair edits the document in place, so each case builds a fresh one.
    auto doc = current_document_with(c.changes);
    const Names repaired = mig::repair_config_fields(doc);
    // Comparing whole vectors also catches a name reported twice or in another order. A failed
    // expectation does not stop the loop; c.what tells which case it was.
    EXPECT_EQ(repaired, names(c.repaired)) << c.what;
    EXPECT_TRUE(has_members(doc, c.expect)) << c.what;
  }
}

TEST(Repair, NullMemberIsRepairedNotBackfilled) {
  auto m = migrated(tree(R"({"version": 28, "paste_combo": null})"));
  // Other members absent from this short document may well be listed as missing, so only this name
  // is counted.
  EXPECT_EQ(std::count(m.missing_fields.begin(), m.missing_fields.end(), "paste_combo"), 0);
  // The list must hold this one name and nothing else: members that are merely absent do not count
  // as malformed.
  EXPECT_EQ(m.malformed_fields, Names{"paste_combo"});
}

}  // namespace
