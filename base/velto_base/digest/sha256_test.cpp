/*
 * Checks the digest functions against fixed, known hex values, for text in memory, text given in
 * pieces and a file on disk.
 */
#include "velto_base/digest/sha256.hpp"

#include <fstream>

#include <gtest/gtest.h>

#include "velto_base/testing/temp_dir.hpp"

namespace velto_base::digest {
namespace {

TEST(Sha256, KnownDigests) {
  EXPECT_EQ(sha256_hex(std::string_view("")), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(sha256_hex(std::string_view("abc")), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  // Splitting the input must not change the digest: "a" then "bc" hashes like "abc".
  Sha256 pieces;
  pieces.update(std::string_view("a"));
  pieces.update(std::string_view("bc"));
  EXPECT_EQ(pieces.finish_hex(), sha256_hex(std::string_view("abc")));
}

TEST(Sha256, FilesAndGitBlobs) {
  velto_base::testing::TempDir dir;
  const auto path = dir.path() / "hello.txt";
  // The unnamed stream closes at the end of this statement, so the bytes are in the file before it
  // is hashed.
  std::ofstream(path, std::ios::binary) << "hello\n";
  EXPECT_EQ(sha256_file_hex(path).value(), "5891b5b522d5df086d0ff0b110fbd9d21bb4fc7163af34d08286a2e846f6be03");
  // `git hash-object` of the same bytes.
  EXPECT_EQ(git_blob_sha1_file_hex(path).value(), "ce013625030ba8dba906f756967f9e9ca394464a");
  EXPECT_EQ(git_blob_sha1_hex("hello\n"), "ce013625030ba8dba906f756967f9e9ca394464a");
  std::filesystem::remove(path);
  // A file that is gone gives an error, not the digest of empty input.
  EXPECT_FALSE(sha256_file_hex(path));
}

}  // namespace
}  // namespace velto_base::digest
