/*
 * Pins the rendered prompts from three sides: how the variable slots are trimmed, escaped and
 * framed, the complete text of each version against a stored file, and the mapping from code bytes
 * to versions. The stored texts are found under VELTO_TEST_DATA_DIR, which the build has to
 * define.
 */
#include "velto_core/llm/cleanup_prompt.hpp"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <string>

#include <gtest/gtest.h>

namespace velto_core::llm {
namespace {

TEST(CleanupPrompts, SlotsAreEscapedAndFramed) {
  // The inputs cover the separate rules: a bracket is escaped, an ampersand is kept, and spaces
  // around the instructions are trimmed.
  CleanupPromptInputs in{{"Nginx", "a<b", "R&D"}, "  be brief  "};
  auto v1 = render_cleanup_prompt(PromptVersion::CleanupV1, " a<b>c ", in);
  // Of the two spaces at each end, one belongs to the frame and one to the transcript, which shows
  // that the transcript is not trimmed.
  EXPECT_EQ(v1.user, "<transcript>  a&lt;b&gt;c  </transcript>");
  EXPECT_TRUE(v1.system.ends_with(
      "\n<custom_instructions> be brief </custom_instructions>\n<vocabulary> Protected terms — reproduce exactly as "
      "listed (spelling, casing, hyphenation); never correct, translate, or reformat them: Nginx, a&lt;b, R&D "
      "</vocabulary>"));
  EXPECT_TRUE(v1.system.starts_with("You are a dictation post-processor, not an assistant."));
  EXPECT_EQ(v1.version_id, "cleanup/v1");
  auto v4 = render_cleanup_prompt(PromptVersion::CleanupV4, "x", in);
  // The terms follow the tag directly, since this version has no lead-in.
  EXPECT_TRUE(v4.system.ends_with("<vocabulary> Nginx, a&lt;b, R&D </vocabulary>"));
  for (auto v : {PromptVersion::CleanupV1, PromptVersion::CleanupV2, PromptVersion::CleanupV3, PromptVersion::CleanupV4,
                 PromptVersion::MarkdownV1}) {
    // Without inputs the tags remain with two spaces between them, and the lead-in is absent in
    // all five versions.
    auto p = render_cleanup_prompt(v, "x", {});
    EXPECT_TRUE(p.system.ends_with("<custom_instructions>  </custom_instructions>\n<vocabulary>  </vocabulary>"));
  }
  // Line counts of each version, plus the two tag lines.
  auto lines = [](const std::string& s) { return std::count(s.begin(), s.end(), '\n') + 1; };
  EXPECT_EQ(lines(render_cleanup_prompt(PromptVersion::CleanupV2, "x", {}).system), 8);
  EXPECT_EQ(lines(render_cleanup_prompt(PromptVersion::CleanupV3, "x", {}).system), 10);
  EXPECT_EQ(lines(render_cleanup_prompt(PromptVersion::CleanupV4, "x", {}).system), 18);
  EXPECT_EQ(lines(render_cleanup_prompt(PromptVersion::MarkdownV1, "x", {}).system), 24);
  EXPECT_EQ(render_cleanup_prompt(PromptVersion::MarkdownV1, "x", {}).version_id, "markdown/v1");
}

// The exact texts every provider receives: a change here changes what cleanup does.
TEST(CleanupPrompts, FixedTextsOfEveryVersion) {
  const CleanupPromptInputs in{{"Nginx", "a<b"}, "be brief"};
  const std::string lead =
      "Protected terms — reproduce exactly as listed (spelling, casing, hyphenation); never correct, translate, or "
      "reformat them: ";
  const std::pair<PromptVersion, const char*> versions[] = {
      {PromptVersion::CleanupV1, "cleanup-v1"}, {PromptVersion::CleanupV2, "cleanup-v2"},
      {PromptVersion::CleanupV3, "cleanup-v3"}, {PromptVersion::CleanupV4, "cleanup-v4"},
      {PromptVersion::MarkdownV1, "markdown-v1"}};
  for (const auto& [version, file] : versions) {
    SCOPED_TRACE(file);
    std::ifstream golden(std::string(VELTO_TEST_DATA_DIR) + "/cleanup_prompts/" + file + ".txt");
    ASSERT_TRUE(golden);
    std::string fixed((std::istreambuf_iterator<char>(golden)), std::istreambuf_iterator<char>());
    // One final line break is dropped because the expected string adds its own before the first
    // tag. A second one in the file would make the comparison fail.
    if (fixed.ends_with('\n')) fixed.pop_back();
    // The lead-in is spelled out in the test, so a change to the constant in the renderer shows up
    // here.
    const std::string vocabulary = (version == PromptVersion::CleanupV4 ? "" : lead) + "Nginx, a&lt;b";
    const auto p = render_cleanup_prompt(version, "x", in);
    EXPECT_EQ(p.system, fixed + "\n<custom_instructions> be brief </custom_instructions>\n<vocabulary> " + vocabulary +
                            " </vocabulary>");
    EXPECT_EQ(p.user, "<transcript> x </transcript>");
  }
}

TEST(CleanupPrompts, VersionCodes) {
  // Codes 0 to 4 are the known versions, 5 is the first unknown one and 255 the largest a byte can
  // hold.
  const std::pair<std::uint8_t, std::string_view> table[] = {
      {0, "cleanup/v1"}, {1, "cleanup/v2"}, {2, "cleanup/v3"}, {3, "cleanup/v4"}, {4, "markdown/v1"},
      {5, "cleanup/v4"}, {255, "cleanup/v4"}};
  for (const auto& [code, id] : table) EXPECT_EQ(prompt_version_id(prompt_version_from_code(code)), id) << int(code);
}

}  // namespace
}  // namespace velto_core::llm
