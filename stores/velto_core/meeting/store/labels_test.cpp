// Speaker placeholders in texts and case-folded name matching.
#include "velto_core/meeting/store/labels.hpp"

#include <gtest/gtest.h>

namespace velto_core::meeting::store {
namespace {

// Covers how far a placeholder reaches: all digits belong to it, so "Speaker 12" is not renamed by
// the entry for "Speaker 1". In "Speaker 1Speaker 2" the second one follows the digit 1 of the
// source text, so it stays. The bytes c3 a9 are é, a letter outside ASCII that blocks a match as x
// does.
TEST(SpeakerLabels, CleanLabelText) {
  const LabelRename renames[] = {{"Speaker 1", "Ann"}, {"Speaker 2", "Bo"}};
  struct Case {
    const char* text;
    const char* cleaned;
  } cases[] = {
      {"Speaker 1 said so", "Ann said so"},
      {"(Speaker 1)", "(Ann)"},
      {"Speaker 12 stays", "Speaker 12 stays"},
      {"xSpeaker 1", "xSpeaker 1"},
      {"\xc3\xa9Speaker 1", "\xc3\xa9Speaker 1"},
      {"Speaker 1s", "Anns"},
      {"Speaker 1Speaker 2", "AnnSpeaker 2"},
      {"Speaker 1", "Ann"},
      {"speaker 1", "speaker 1"},
      {"Speaker 3", "Speaker 3"},
      {"Speaker ", "Speaker "},
  };
  for (const auto& c : cases) EXPECT_EQ(clean_label_text(c.text, renames), c.cleaned) << c.text;
}

TEST(SpeakerLabels, FoldedEquality) {
  EXPECT_TRUE(labels_equal_folded("Alpha", "ALPHA"));
  EXPECT_TRUE(labels_equal_folded("\xce\xa3\xce\x91\xce\xa3", "\xcf\x83\xce\xb1\xcf\x82"));  // ΣΑΣ, σας: final sigma
  // Nothing is trimmed, so a trailing space makes a different label.
  EXPECT_FALSE(labels_equal_folded("Alpha", "Alpha "));
}

}  // namespace
}  // namespace velto_core::meeting::store
