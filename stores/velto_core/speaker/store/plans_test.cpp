/*
 * Runs the pure store queries and plans on snapshots built in memory, so no store file is opened.
 * The helpers make people whose names and times follow from their arguments, and the tests then
 * compare results, planned changes and errors by value. The first test covers how chains resolve
 * to a root, the second what the people plans decide, and the third ordering, numbering and
 * cosine.
 */
#include "velto_core/speaker/store/plans.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

namespace velto_core::speaker::store {
namespace {

// The name is derived from the id, which the rename test relies on, and created fills both the
// creation and the last seen time.
Person person(std::string id, std::optional<std::string> into = std::nullopt, std::uint64_t created = 1) {
  return Person{id, "name of " + id, created, created, std::move(into)};
}

// Keyed by id, and emplace keeps the first of two people with the same id.
SpeakerStoreSnapshot with_people(std::initializer_list<Person> people) {
  SpeakerStoreSnapshot s;
  for (const auto& p : people) s.people.emplace(p.id, p);
  return s;
}

// p0 merged into p1 ... into p{n}, which is the root.
SpeakerStoreSnapshot chain_of(int merges) {
  SpeakerStoreSnapshot s;
  for (int i = 0; i < merges; ++i) {
    // Three padded digits make byte order match number order, so p009 sorts before p010.
    const auto id = fmt::format("p{:03}", i);
    s.people.emplace(id, person(id, fmt::format("p{:03}", i + 1)));
  }
  const auto root = fmt::format("p{:03}", merges);
  s.people.emplace(root, person(root));
  return s;
}

TEST(SpeakerMergeChains, RootsGroupsAndTheLookupLimit) {
  auto s = with_people({person("A", "B"), person("B", "C"), person("C"), person("D")});
  for (const char* id : {"A", "B", "C"}) {
    EXPECT_EQ(merge_root(s.people, id), "C");
    EXPECT_EQ(person_merge_chain(s.people, id), (std::vector<std::string>{"A", "B", "C"}));
  }
  EXPECT_EQ(merge_root(s.people, "missing"), std::nullopt);

  // Both rows exist, yet neither chain ends in a root, so the plans answer as if the person were
  // absent.
  auto cycle = with_people({person("A", "B"), person("B", "A")});
  EXPECT_EQ(merge_root(cycle.people, "A"), std::nullopt);
  EXPECT_TRUE(person_merge_chain(cycle.people, "B").empty());
  EXPECT_EQ(plan_rename(cycle, "A", "x", 1).error(), SpeakerStoreError::no_such_person("A"));
  EXPECT_EQ(plan_delete_voiceprint(cycle, "B", 1, CorrectionSource::Human, 1).error(), SpeakerStoreError::no_such_person("B"));

  // 63 merges and the root: 64 lookups resolve; one more merge does not.
  EXPECT_EQ(merge_root(chain_of(63).people, "p000"), "p063");
  EXPECT_EQ(merge_root(chain_of(64).people, "p000"), std::nullopt);
  // Starting one link later leaves p001 to p064, exactly 64 lookups.
  EXPECT_EQ(merge_root(chain_of(64).people, "p001"), "p064");
  // A member whose chain is too long drops out of its root's group.
  EXPECT_EQ(person_merge_chain(chain_of(64).people, "p064").size(), 64U);

  // Merged into somebody who has since gone.
  auto orphan = with_people({person("A", "gone")});
  EXPECT_EQ(merge_root(orphan.people, "A"), std::nullopt);
}

TEST(SpeakerPlans, MergeRenameUnmergeForget) {
  auto s = with_people({person("A"), person("B", "C"), person("C"), person("D", "A")});
  // The row sits under X, who is not among the people, and still pushes the next seq to 10:
  // numbering runs over the whole store, not per person.
  s.corrections.emplace(std::pair<std::string, std::uint64_t>("X", 9), CorrectionRow{9, 0, CorrectionSource::Human, correction::Forgotten{}});

  // B is itself merged into C, so A is pointed at the root C and the correction is filed there
  // too.
  auto merged = plan_merge(s, "A", "B", 50);
  ASSERT_TRUE(merged);
  ASSERT_EQ(merged->changes.size(), 2U);
  EXPECT_EQ(std::get<change::PutPerson>(merged->changes[0]).person.merged_into, "C");
  const auto& filed = std::get<change::PutCorrection>(merged->changes[1]);
  EXPECT_EQ(filed.person, "C");
  EXPECT_EQ(filed.row, (CorrectionRow{10, 50, CorrectionSource::Human, correction::Merged{"A"}}));
  EXPECT_EQ(plan_merge(s, "A", "A", 1).error(), SpeakerStoreError::self_merge("A"));
  // D's root is A, so this merge would make A its own target; the error names A, not D.
  EXPECT_EQ(plan_merge(s, "A", "D", 1).error(), SpeakerStoreError::self_merge("A"));
  EXPECT_EQ(plan_merge(s, "B", "A", 1).error(), SpeakerStoreError::already_merged("B", "C"));
  EXPECT_EQ(speaker_store_error_text(plan_merge(s, "B", "A", 1).error()), "B is already merged into C");
  EXPECT_EQ(plan_merge(s, "Z", "A", 1).error(), SpeakerStoreError::no_such_person("Z"));
  EXPECT_EQ(plan_merge(s, "A", "Z", 1).error(), SpeakerStoreError::no_such_person("Z"));

  // Renaming B changes its root C. The name is trimmed of Unicode spaces too, and both times stay
  // at 1 although now is 7.
  auto renamed = plan_rename(s, "B", "  Carol \u2003", 7);
  ASSERT_TRUE(renamed);
  EXPECT_EQ(std::get<change::PutPerson>(renamed->changes[0]).person, (Person{"C", "Carol", 1, 1, std::nullopt}));
  EXPECT_EQ(std::get<change::PutCorrection>(renamed->changes[1]).row.correction,
            Correction(correction::Renamed{"name of C", "Carol"}));
  EXPECT_EQ(plan_rename(s, "B", " \t ", 7).error(), SpeakerStoreError::name_required());
  // An unchanged name succeeds with nothing to write, not even a correction.
  EXPECT_TRUE(plan_rename(s, "B", "name of C", 7)->changes.empty());

  auto orphan = with_people({person("A", "gone")});
  // Undoing a merge does not need the target to exist: the correction is filed under the id that
  // merged_into held.
  auto unmerged = plan_unmerge(orphan, "A", 3);
  ASSERT_TRUE(unmerged);
  EXPECT_EQ(std::get<change::PutCorrection>(unmerged->changes[1]).person, "gone");
  EXPECT_EQ(plan_unmerge(s, "A", 3).error(), SpeakerStoreError::not_merged("A"));

  // Forgetting an unknown id succeeds with no changes, while a merged person is refused.
  EXPECT_TRUE(plan_forget(s, "nobody", 1)->changes.empty());
  EXPECT_EQ(plan_forget(s, "B", 1).error(), SpeakerStoreError::already_merged("B", "C"));
}

TEST(SpeakerPlans, VoiceMatchingHelpersOrderAndCount) {
  // A and B share a creation time, so the id decides between them; C is older and comes first.
  SpeakerStoreSnapshot s = with_people({person("B", std::nullopt, 2), person("A", std::nullopt, 2), person("C", std::nullopt, 1)});
  EXPECT_EQ(next_correction_seq(s), 1U);
  EXPECT_EQ(next_voiceprint_id(s), 1U);
  std::vector<std::string> order;
  for (const auto* p : unmerged_people(s.people)) order.push_back(p->id);
  EXPECT_EQ(order, (std::vector<std::string>{"C", "A", "B"}));
  EXPECT_FLOAT_EQ(cosine({1, 0}, {1, 1}), 1.0F / std::sqrt(2.0F));
  // The cases without a usable angle give exactly 0, so they are compared without tolerance.
  EXPECT_EQ(cosine({0, 0}, {1, 1}), 0.0F);
  EXPECT_EQ(cosine({1}, {1, 1}), 0.0F);
}

}  // namespace
}  // namespace velto_core::speaker::store
