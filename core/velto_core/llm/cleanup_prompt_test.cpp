#include "velto_core/llm/cleanup_prompt.hpp"

#include <algorithm>

#include <gtest/gtest.h>

namespace velto_core::llm {
namespace {

TEST(CleanupPrompts, SlotsAreEscapedAndFramed) {
  CleanupPromptInputs in{{"Nginx", "a<b", "R&D"}, "  be brief  "};
  auto v1 = render_cleanup_prompt(PromptVersion::CleanupV1, " a<b>c ", in);
  EXPECT_EQ(v1.user, "<transcript>  a&lt;b&gt;c  </transcript>");
  EXPECT_TRUE(v1.system.ends_with(
      "\n<custom_instructions> be brief </custom_instructions>\n<vocabulary> Protected terms — reproduce exactly as "
      "listed (spelling, casing, hyphenation); never correct, translate, or reformat them: Nginx, a&lt;b, R&D "
      "</vocabulary>"));
  EXPECT_TRUE(v1.system.starts_with("You are a dictation post-processor, not an assistant."));
  EXPECT_EQ(v1.version_id, "cleanup/v1");
  auto v4 = render_cleanup_prompt(PromptVersion::CleanupV4, "x", in);
  EXPECT_TRUE(v4.system.ends_with("<vocabulary> Nginx, a&lt;b, R&D </vocabulary>"));
  for (auto v : {PromptVersion::CleanupV1, PromptVersion::CleanupV2, PromptVersion::CleanupV3, PromptVersion::CleanupV4,
                 PromptVersion::MarkdownV1}) {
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

TEST(CleanupPrompts, VersionCodes) {
  const std::pair<std::uint8_t, std::string_view> table[] = {
      {0, "cleanup/v1"}, {1, "cleanup/v2"}, {2, "cleanup/v3"}, {3, "cleanup/v4"}, {4, "markdown/v1"},
      {5, "cleanup/v4"}, {255, "cleanup/v4"}};
  for (const auto& [code, id] : table) EXPECT_EQ(prompt_version_id(prompt_version_from_code(code)), id) << int(code);
}

}  // namespace
}  // namespace velto_core::llm
