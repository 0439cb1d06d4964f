/*
 * Checks the vocabulary loader by writing small files and reading them back, and checks the
 * display string of the error kinds. The cases go through one helper that rewrites the same
 * temporary file, apart from the missing-file case, which calls the loader directly.
 */
#include "scrivel/decode/tokens.hpp"

#include <fstream>

#include <gtest/gtest.h>

#include "velto_base/testing/temp_dir.hpp"

namespace scrivel::decode {
namespace {
namespace fs = std::filesystem;

// The directory is static, so calls share it and each one replaces the previous vocab.txt. The
// unnamed stream is destroyed at the end of its statement, which flushes and closes the file
// before it is read; binary mode keeps "\r\n" as written.
std::expected<LoadedVocabulary, ScrivelError> load(const std::string& content) {
  static velto_base::testing::TempDir dir;
  const fs::path path = dir.path() / "vocab.txt";
  std::ofstream(path, std::ios::binary) << content;
  return load_vocabulary(path);
}

TEST(ScrivelVocabulary, ParsesLinesAndSkipsMalformedOnes) {
  // The highest id is 42, so the list has 43 entries, with empty strings in the gaps. For a
  // repeated id the later line wins ("new" at 7), and the second <blk> line moves the blank id
  // from 2 to 4.
  auto v = load(
      "a 0\r\nb 1\nc 5\n\xE2\x96\x81the 42\n\xE2\x96\x81 3\nabc 12 x\nabc\nabc -1\nplus +9\n 11\nold 7\nnew 7\n"
      "<blk> 2\n<blk> 4\n");
  ASSERT_TRUE(v) << v.error().display();
  ASSERT_EQ(v->tokens.size(), 43u);
  EXPECT_EQ(v->tokens[0], "a");
  EXPECT_EQ(v->tokens[1], "b");
  EXPECT_EQ(v->tokens[5], "c");
  EXPECT_EQ(v->tokens[42], " the");
  EXPECT_EQ(v->tokens[3], " ");
  EXPECT_EQ(v->tokens[12], "abc");
  EXPECT_EQ(v->tokens[9], "plus");
  EXPECT_EQ(v->tokens[11], "");
  EXPECT_EQ(v->tokens[7], "new");
  EXPECT_EQ(v->tokens[6], "");
  EXPECT_TRUE(v->blank_found);
  EXPECT_EQ(v->blank_id, 4);

  auto sparse = load("x 0\ny 1\nz 5\n");
  ASSERT_TRUE(sparse);
  EXPECT_EQ(sparse->tokens, (std::vector<std::string>{"x", "y", "", "", "", "z"}));
  EXPECT_FALSE(sparse->blank_found);

  // Even without a single line the list holds one entry, not zero.
  auto empty = load("");
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->tokens.size(), 1u);
}

TEST(ScrivelVocabulary, RefusesAbsurdIdsAndUnreadableFiles) {
  // The first id is the largest 64-bit unsigned value, so it still parses and is then refused for
  // its size.
  for (const char* line : {"a 18446744073709551615\n", "a 5000000000\n"}) {
    auto v = load(line);
    ASSERT_FALSE(v) << line;
    EXPECT_EQ(v.error().kind, ScrivelErrorKind::Config);
    EXPECT_NE(v.error().display().find("is beyond the largest supported id 1048575"), std::string::npos);
  }
  // Too large for 64 bits: not an id, so the line is skipped.
  EXPECT_TRUE(load("a 99999999999999999999\nb 0\n"));
  // The byte 0xFF never occurs in UTF-8, and such content is reported as Io rather than skipped as
  // a malformed line.
  auto bad = load("\xff 1\n");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().kind, ScrivelErrorKind::Io);
  auto missing = load_vocabulary("/nonexistent/vocab.txt");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind, ScrivelErrorKind::Io);
}

TEST(ScrivelError, Display) {
  EXPECT_EQ(ScrivelError::model_not_found("/m").display(), "model not found: /m");
  EXPECT_EQ(ScrivelError::inference("x").display(), "inference error: x");
  EXPECT_EQ(ScrivelError::audio("x").display(), "audio error: x");
  EXPECT_EQ(ScrivelError::config("x").display(), "config error: x");
  EXPECT_EQ(ScrivelError::io("Missing <blk> token in vocabulary").display(), "Missing <blk> token in vocabulary");
  EXPECT_EQ(ScrivelError::other("x").display(), "x");
}

}  // namespace
}  // namespace scrivel::decode
