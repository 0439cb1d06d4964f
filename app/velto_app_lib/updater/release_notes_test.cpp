/*
 * Pins down the version helpers, both release-notes readers, the choice of fix lines and the
 * finished view. Texts and versions are written inline, so the tests need no files and do not
 * depend on one another. The built-in notes are run through their limits as well, so an edit that
 * breaks them fails here.
 */
#include <gtest/gtest.h>

#include "velto_app_lib/updater/release_notes.hpp"
#include "velto_app_lib/updater/versions.hpp"

namespace velto_app_lib::updater {
namespace {

// Uses EXPECT because ASSERT works only in functions that return void. A text that does not parse
// records a failure and goes on with a default version.
SemanticVersion sv(std::string_view text) {
  auto v = parse_semantic_version(text);
  EXPECT_TRUE(v) << text;
  return v.value_or(SemanticVersion{});
}

TEST(Versions, DottedVersionsReadOnlyThreeRunsOfDigits) {
  EXPECT_EQ(parse_dotted_version("2.10.4"), (DottedVersion{2, 10, 4}));
  // Leading zeros are allowed in the dotted form, while the semantic form in the next test refuses
  // them.
  EXPECT_EQ(parse_dotted_version("02.010.4"), (DottedVersion{2, 10, 4}));
  // The largest unsigned 64-bit number still fits; one more, the last entry of the bad list, must
  // be refused and not wrap round to 0.
  EXPECT_EQ(parse_dotted_version("1.2.18446744073709551615"), (DottedVersion{1, 2, 18446744073709551615ull}));
  for (std::string_view bad : {"2.10", "2.10.4.1", "2.10.4.", ".2.10.4", "2..4", "2.10.4-beta", "+2.10.4", " 2.10.4", "",
                               "1.2.18446744073709551616"}) {
    EXPECT_FALSE(parse_dotted_version(bad)) << bad;
  }
  // No seen version and an unreadable one both count as not reached, so notes would be shown.
  EXPECT_FALSE(version_at_least(std::nullopt, "2.10.0"));
  EXPECT_FALSE(version_at_least("x", "2.10.0"));
  EXPECT_TRUE(version_at_least("2.10.0", "2.10.0"));
  EXPECT_FALSE(version_at_least("2.9.9", "2.10.0"));
  // An unreadable version on the other side gives false as well.
  EXPECT_FALSE(version_at_least("2.10.0", "2.10"));
}

TEST(Versions, NewerFollowsPrecedenceAndIgnoresBuildMetadata) {
  struct Case {
    const char* offered;
    const char* running;
    bool newer;
  } cases[] = {
      {"2.11.0", "2.11.0-beta.1", true},   {"2.11.0+build.5", "2.11.0", false}, {"2.11.0", "2.11.0+build.5", false},
      {"2.10.10", "2.10.9", true},         {"1.0.0-alpha.1", "1.0.0-alpha", true}, {"1.0.0-beta", "1.0.0-alpha.9", true},
      {"1.0.0-alpha.10", "1.0.0-alpha.9", true}, {"1.0.0-1", "1.0.0-alpha", false}, {"v2.11.0", "2.10.0", false},
      {"2.9.0", "2.10.0", false},         {"02.11.0", "2.10.0", false},
  };
  // Numeric parts of a pre-release compare as numbers, so alpha.10 is above alpha.9, and a numeric
  // part ranks below a word, so 1.0.0-1 is not newer than 1.0.0-alpha. "v2.11.0" and "02.11.0" are
  // not semantic versions and so are not offered, although their numbers are higher.
  for (const auto& c : cases) EXPECT_EQ(is_newer_version(c.offered, sv(c.running)), c.newer) << c.offered << " over " << c.running;
  // A last number of 0 is dropped from the label and so is a pre-release part, which makes
  // 3.0.0-rc.1 read "3.0".
  EXPECT_EQ(version_label("2.10.0"), "2.10");
  EXPECT_EQ(version_label("2.10.4"), "2.10.4");
  EXPECT_EQ(version_label("3.0.0-rc.1"), "3.0");
  EXPECT_EQ(version_label("02.10.0"), std::nullopt);
}

TEST(ReleaseNotes, TheLenientReaderForgivesIconsPagesAndFixesButNotTheForm) {
  // One text with several oddities at once: an unknown field, an unknown icon, a page that is a
  // number and a fix list with a number in it.
  auto notes = parse_release_notes(R"({"version":"2.10.0","headline":"h","extra":1,
    "features":[{"icon":"rocket","title":"t","body":"b","pane":5},{"title":"u","body":"c","pane":"home","icon":"mic"}],
    "fixes":{"2.10.4":["one",2],"2.10.3":["three"]}})");
  ASSERT_TRUE(notes);
  EXPECT_EQ(notes->features[0].icon, ReleaseNoteIcon::Sparkle);
  EXPECT_EQ(notes->features[0].pane, std::nullopt);
  EXPECT_EQ(notes->features[1].icon, ReleaseNoteIcon::Mic);
  EXPECT_EQ(notes->features[1].pane, window_lifecycle::AppPage::Home);
  // The 2 in the list of 2.10.4 drops that entry with its good line; only 2.10.3 is left.
  EXPECT_EQ(notes->fixes.size(), 1u);
  EXPECT_EQ(notes->fixes.at("2.10.3"), std::vector<std::string>{"three"});
  auto array_fixes = parse_release_notes(R"({"version":"2.10.0","headline":"h","features":[],"fixes":["x"]})");
  ASSERT_TRUE(array_fixes);
  EXPECT_TRUE(array_fixes->fixes.empty());
  // In order: a two-part version, a feature without a title, a repeated key, a second document
  // after the first, an "also" that is a number, an array at the top, and no JSON at all.
  for (std::string_view bad : {R"({"version":"2.10","headline":"h","features":[]})",
                               R"({"version":"2.10.0","headline":"h","features":[{"body":"b"}]})",
                               R"({"version":"2.10.0","headline":"h","headline":"g","features":[]})",
                               R"({"version":"2.10.0","headline":"h","features":[]} {})",
                               R"({"version":"2.10.0","headline":"h","features":[],"also":3})", R"([1])", "not json"}) {
    EXPECT_FALSE(parse_release_notes(bad)) << bad;
  }
}

TEST(ReleaseNotes, TheStrictReaderRefusesWhatTheFormDoesNotName) {
  const std::string good = R"({"version":"2.10.0","headline":"h","features":[{"icon":"mic","title":"t","body":"b","pane":null}]})";
  EXPECT_TRUE(parse_manifest_strict(good));
  // The lenient reader would accept these five texts, so they mark exactly where the two readers
  // differ.
  for (std::string_view bad : {R"({"version":"2.10.0","headline":"h","features":[],"more":1})",
                               R"({"version":"2.10.0","headline":"h","features":[{"icon":"mic","title":"t","body":"b","x":1}]})",
                               R"({"version":"2.10.0","headline":"h","features":[{"icon":"rocket","title":"t","body":"b"}]})",
                               R"({"version":"2.10.0","headline":"h","features":[{"icon":"mic","title":"t","body":"b","pane":"attic"}]})",
                               R"({"version":"2.10.0","headline":"h","features":[],"fixes":{"2.10.1":[1]}})"}) {
    auto r = parse_manifest_strict(bad);
    ASSERT_FALSE(r) << bad;
    // The texts are single lines, so the line is always 1. The column and the rest of the wording
    // are left open.
    EXPECT_NE(r.error().find("line 1 column"), std::string::npos) << r.error();
  }
}

TEST(ReleaseNotes, FixLinesComeNewestFirstWithoutRepeatsAndAtMostSix) {
  ManifestNotes notes;
  // "a" stands in two releases to test repeats, and "2.x" is a key that must be skipped.
  notes.fixes = {{"2.10.1", {"a", "b"}}, {"2.10.3", {"c", "a"}}, {"2.10.4", {"d"}}, {"2.11.0", {"e"}}, {"2.x", {"f"}}};
  // 2.10.3 comes first with c and a; 2.10.1 then adds only b, because a is already there.
  EXPECT_EQ(fixes_between(notes, std::nullopt, sv("2.10.3")), (std::vector<std::string>{"c", "a", "b"}));
  // The lower bound itself is excluded, so b, which only 2.10.1 holds, is missing.
  EXPECT_EQ(fixes_between(notes, sv("2.10.1"), sv("2.11.0")), (std::vector<std::string>{"e", "d", "c", "a"}));
  // A beta precedes its release, so running 2.10.4-beta.1 does not yet show d from 2.10.4.
  EXPECT_EQ(fixes_between(notes, std::nullopt, sv("2.10.4-beta.1")), (std::vector<std::string>{"c", "a", "b"}));
  // Build metadata has no rank, so 2.10.4+abc counts as 2.10.4 and d is included.
  EXPECT_EQ(fixes_between(notes, std::nullopt, sv("2.10.4+abc")).front(), "d");
  ManifestNotes many;
  many.fixes = {{"1.0.1", {"1", "2", "3", "4"}}, {"1.0.2", {"5", "6", "7", "8"}}};
  // The four lines of the newer release leave room for two of the older one.
  EXPECT_EQ(fixes_between(many, std::nullopt, sv("1.0.2")), (std::vector<std::string>{"5", "6", "7", "8", "1", "2"}));
}

TEST(ReleaseNotes, TheBuiltInNotesPassTheirLimitsAndBadOnesAreRejectedWhole) {
  auto notes = whats_new_manifest();
  ASSERT_TRUE(notes);
  auto view = release_notes_view(notes, std::nullopt, sv("2.10.4"));
  EXPECT_EQ(view.label, "2.10");
  EXPECT_EQ(view.running_label, "2.10.4");
  // The three lines listed under 2.10.4 in the built-in text; this number changes with that text.
  EXPECT_EQ(view.fixes.size(), 3u);
  EXPECT_FALSE(view.seen);
  EXPECT_TRUE(release_notes_view(notes, "2.10.0", sv("2.10.4")).seen);
  // 2.10.3 is below the only release that has fixes.
  EXPECT_TRUE(release_notes_view(notes, std::nullopt, sv("2.10.3")).fixes.empty());
  EXPECT_EQ(release_notes_view(notes, std::nullopt, sv("2.10.0")).running_label, "2.10");

  // Joins the pieces without escaping, so `features` and `fixes` must already be valid JSON
  // fragments.
  auto with = [](std::string headline, std::string features, std::string fixes) {
    return R"({"version":"2.10.0","headline":")" + headline + R"(","features":[)" + features + R"(],"fixes":{)" + fixes + "}}";
  };
  const std::string f = R"({"icon":"mic","title":"t","body":"b"})";
  EXPECT_TRUE(validate_whats_new(with(std::string(48, 'h'), f, "")));
  std::string accented;
  // "é" takes two bytes in UTF-8: 96 bytes but 48 characters, so a limit counted in bytes would
  // fail here.
  for (int i = 0; i < 48; ++i) accented += "é";
  EXPECT_TRUE(validate_whats_new(with(accented, f, "")));
  // Each text breaks one rule, where possible by the smallest step: 49 characters against 48, five
  // features against four, 33 against 32, 91 against 90, four lines against three.
  const std::string bad[] = {
      with(std::string(49, 'h'), f, ""),
      with("h", f + "," + f + "," + f + "," + f + "," + f, ""),
      with("h", "", ""),
      with("h", R"({"icon":"mic","title":")" + std::string(33, 't') + R"(","body":"b"})", ""),
      with("h", R"({"icon":"mic","title":"t","body":")" + std::string(91, 'b') + R"("})", ""),
      with("h", f, R"("2.11.1":["x"])"),
      with("h", f, R"("2.10.1":["a","b","c","d"])"),
      with("h", f, R"("2.10.1":["   "])"),
      with("h", f, R"("2.10":["x"])"),
  };
  for (const auto& b : bad) {
    EXPECT_FALSE(validate_whats_new(b)) << b;
  }
  auto none = release_notes_view(std::nullopt, std::nullopt, sv("2.10.4"));
  // Compares the whole text, so it fixes the key names, their order and that empty optionals are
  // written as null and not left out.
  EXPECT_EQ(velto_base::json::to_text(none).value(), R"({"notes":null,"label":null,"runningLabel":"2.10.4","fixes":[],"seen":true})");
}

}  // namespace
}  // namespace velto_app_lib::updater
