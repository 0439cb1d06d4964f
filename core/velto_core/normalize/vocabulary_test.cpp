/*
 * Checks how user terms and snippets are looked up and substituted in dictated text. Each test
 * builds a table from plain string pairs through one helper, then runs the vocabulary or the
 * snippet pass over a sentence. Both passes accept the same kind of table, so they differ in how
 * they write the replacement and label the edit.
 */
#include "velto_core/normalize/vocabulary.hpp"

#include <gtest/gtest.h>

#include "velto_core/normalize/snippets.hpp"

namespace {

using namespace velto_core::normalize;

TermLookup lookup(std::vector<std::pair<std::string, std::string>> entries) {
  return vocabulary::build_lookup(entries);
}

TEST(Vocabulary, BuildingRefusesEntriesThatCanNeverMatch) {
  // "!!" holds no word character, so its key is empty, and "acme" has an empty replacement: these
  // two make the refused count 2. The two Acme Corp entries share one key, which is a replacement
  // and not a refusal.
  const auto l = lookup({{"!!", "bang"}, {"acme", ""}, {"Acme Corp", "ACME Corp."}, {"acme corp", "Acme Corporation"},
                         {"Ünïcode   WORD", "x"}});
  EXPECT_EQ(l.refused, 2u);
  EXPECT_EQ(l.max_words, 2u);
  // The later entry with the same key wins; keys are lowercased word by word.
  EXPECT_EQ(l.entries.at("acme corp"), "Acme Corporation");
  EXPECT_TRUE(l.entries.contains("ünïcode word"));
  EXPECT_EQ(vocabulary::match_key("  Hello, World!  "), "hello world");
  EXPECT_EQ(vocabulary::match_key("?!"), "");
}

TEST(Vocabulary, MatchesTheLongestJoinedWindowIgnoringCase) {
  const auto l = lookup({{"new york", "NYC"}, {"new", "fresh"}, {"acme corp", "Acme Corp"}, {"kubernetes", "k8s"}});
  struct Case {
    const char* in;
    const char* out;
  };
  // "new" is a term of its own, so a broken "new york" window still yields "fresh" for its first
  // word and leaves the second alone.
  const Case cases[] = {
      {"New York and new-york and new.york", "NYC and NYC and NYC"},
      {"New  York", "Fresh  York"},       // two spaces break the window
      {"new, york", "fresh, york"},       // so does a comma
      {"ACME CORP and acme corp", "Acme Corp and Acme Corp"},
      {"Kubernetes rocks", "k8s rocks"},  // a digit keeps the written form exact
      {"nothing here", "nothing here"},
  };
  for (const auto& c : cases) EXPECT_EQ(vocabulary::apply_vocabulary_terms(l, c.in).text, c.out) << c.in;
}

TEST(Vocabulary, CapitalisesLowercaseTermsAtACapitalisedMatchOnly) {
  const auto l = lookup({{"postgres", "postgresql"}, {"ecole", "école"}, {"my sql", "MySQL"}});
  auto r = vocabulary::apply_vocabulary_terms(l, "Postgres or postgres, Ecole, My sql");
  // "MySQL" already starts with a capital and comes out as stored, whereas "école" needs a
  // non-ASCII first letter raised.
  EXPECT_EQ(r.text, "Postgresql or postgresql, École, MySQL");
  ASSERT_EQ(r.edits.size(), 4u);
  EXPECT_EQ(r.edits[0].spoken, "Postgres");
  EXPECT_EQ(r.edits[0].rule_id, "vocabulary.user_term");
  EXPECT_EQ(r.edits[0].category, EditCategory::Vocabulary);
  // Ranges count bytes: "Postgres or postgres, " takes 22, and the five of "Ecole" end at 27. In
  // the output É takes two bytes, so that range is 6 long.
  EXPECT_EQ(r.edits[2].source_range, (ByteRange{22, 27}));
  EXPECT_EQ(r.text.substr(r.edits[2].output_range.start, r.edits[2].output_range.length()), "École");
}

TEST(Vocabulary, AMatchEqualToItsReplacementIsNoEdit) {
  const auto l = lookup({{"acme", "Acme"}});
  const auto r = vocabulary::apply_vocabulary_terms(l, "Acme and acme");
  EXPECT_EQ(r.text, "Acme and Acme");
  // The first "Acme" already equals its replacement, so just the second word is recorded.
  EXPECT_EQ(r.edits.size(), 1u);
  const auto empty = vocabulary::apply_vocabulary_terms(TermLookup{}, "acme");
  EXPECT_EQ(empty.text, "acme");
  EXPECT_TRUE(empty.edits.empty());
}

TEST(Snippets, ExpandExactlyAsStored) {
  const auto l = lookup({{"my address", "12 high street\nleeds"}, {"sig", "best, ann"}});
  const auto r = snippets::expand_snippets(l, "My Address please, Sig");
  // The capital of "My Address" is not carried over, unlike in the vocabulary pass.
  EXPECT_EQ(r.text, "12 high street\nleeds please, best, ann");
  ASSERT_EQ(r.edits.size(), 2u);
  EXPECT_EQ(r.edits[0].rule_id, "snippet.expansion");
  EXPECT_EQ(r.edits[0].source, EditSource::Snippet);
  EXPECT_EQ(r.edits[1].category, EditCategory::Snippet);
  EXPECT_EQ(r.skipped, 0u);
}

}  // namespace
