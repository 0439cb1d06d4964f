/*
 * Exercises the lookup, the manifest parser and the tree check on real files in a temporary
 * folder. The tree test builds one folder that matches its manifest, then changes one thing at a
 * time and undoes it before most of the later steps, so the order of its steps matters. Error
 * texts are compared in full where they hold no system message, which makes the wording part of
 * what is tested.
 */
#include "velto_runtime_asset/runtime_asset.hpp"

#include <fstream>

#include <gtest/gtest.h>

#include "velto_base/digest/sha256.hpp"
#include "velto_base/testing/temp_dir.hpp"

namespace velto_runtime_asset {
namespace {

namespace fs = std::filesystem;

// Replaces what the file held. The stream is a temporary, so the text is written out and the file
// closed before the next statement reads it.
void put(const fs::path& p, const std::string& text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}

std::string sha(const std::string& text) { return velto_base::digest::sha256_hex(text); }

TEST(RuntimeAsset, Locate) {
  velto_base::testing::TempDir dir;
  const fs::path res = dir.path();
  auto none = locate_bundled_runtime(res, true);
  EXPECT_FALSE(none.found);
  // Neither folder exists yet, so there are no subfolders to probe and just the two direct paths
  // are listed.
  EXPECT_EQ(none.searched, (std::vector<fs::path>{res / "resources/llama-runtime/llama-server", res / "llama-runtime/llama-server"}));
  EXPECT_EQ(runtime_lookup_error_fmt(none), "not found for target linux-x86_64; searched: " + (res / "resources/llama-runtime/llama-server").string() +
                                                ", " + (res / "llama-runtime/llama-server").string());
  EXPECT_EQ(runtime_lookup_error_fmt(locate_bundled_runtime(res, false)),
            "no llama-server build is pinned for this target (linux-x86_64), so local cleanup cannot run here");

  fs::create_directories(res / "llama-runtime/llama-server");  // a folder is not found
  // The direct probe meets a folder and fails, so the search has to go one level down to reach
  // this file.
  put(res / "llama-runtime/linux-x86_64/llama-server", "x");
  auto sub = locate_bundled_runtime(res, true);
  EXPECT_EQ(sub.found, res / "llama-runtime/linux-x86_64/llama-server");
  put(res / "resources/llama-runtime/llama-server", "x");
  auto direct = locate_bundled_runtime(res, true);
  EXPECT_EQ(direct.found, res / "resources/llama-runtime/llama-server");
  // The hit on the very first probe ends the search, though the other server still exists.
  EXPECT_EQ(direct.searched.size(), 1u);
  EXPECT_EQ(runtime_lookup_error_fmt(direct), "found at " + direct.found->string());
}

TEST(RuntimeAsset, Manifest) {
  auto ok = parse_runtime_manifest("# comment\n\nf abc my file.dll  \r\nl target link\n");
  ASSERT_TRUE(ok);
  // Sorted by path, so the link comes first although its line is the second.
  EXPECT_EQ(*ok, (std::vector<TreeEntry>{{"link", TreeEntry::Kind::Symlink, "target"}, {"my file.dll", TreeEntry::Kind::File, "abc"}}));
  for (const char* bad : {" # not a comment", "f ", "f abc", "x abc p", "ff abc p"}) {
    auto r = parse_runtime_manifest(bad);
    ASSERT_FALSE(r) << bad;
    // The parser trims the end of a line before reporting it, so the expected text is cut the same
    // way: "f " is reported as "f".
    EXPECT_EQ(r.error().message, std::string("malformed runtime manifest line: ") + std::string(std::string_view(bad).substr(0, std::string_view(bad).find_last_not_of(' ') + 1)));
  }
}

TEST(RuntimeAsset, TreeCheck) {
  velto_base::testing::TempDir dir;
  const fs::path root = dir.path() / "llama-runtime";
  put(root / "llama-server", "server");
  put(root / "lib.so", "lib");
  std::string manifest = "f " + sha("lib") + " lib.so\nf " + sha("server") + " llama-server\n";
  const RuntimePin pin{"b11382", sha("server"), manifest};
  EXPECT_TRUE(verify_bundled_runtime(root / "llama-server", pin));

  fs::create_directories(root / "empty");  // empty folders leave no trace
  put(root / ".gitkeep", "");
  EXPECT_TRUE(verify_bundled_runtime(root / "llama-server", pin));
  // The same name with content: one byte changes the digest, and the exception for an empty
  // .gitkeep no longer applies.
  put(root / ".gitkeep", "x");
  auto extra = verify_bundled_runtime(root / "llama-server", pin);
  ASSERT_FALSE(extra);
  EXPECT_EQ(extra.error().message, "the bundled local model runtime does not match the pinned b11382 build: .gitkeep (file " +
                                       sha("x") + ") is not part of the pinned tree");
  fs::remove(root / ".gitkeep");

  put(root / "lib.so", "changed");
  auto changed = verify_bundled_runtime(root / "llama-server", pin);
  ASSERT_FALSE(changed);
  EXPECT_EQ(changed.error().message, "the bundled local model runtime does not match the pinned b11382 build: lib.so is file " +
                                         sha("changed") + " but the pinned tree has file " + sha("lib"));
  put(root / "lib.so", "lib");

  // The folder is intact here; only the pin's own server digest differs, so the message speaks of
  // the server and not of the runtime.
  auto wrong_server = verify_bundled_runtime(root / "llama-server", RuntimePin{"b11382", std::string(64, '0'), manifest});
  ASSERT_FALSE(wrong_server);
  EXPECT_TRUE(wrong_server.error().message.starts_with(
      "the bundled local model server does not match the pinned b11382 build: sha256 mismatch for "))
      << wrong_server.error().message;
  auto upper = verify_sha256(root / "lib.so", [&] { auto s = sha("lib"); for (auto& c : s) c = static_cast<char>(std::toupper(c)); return s; }());
  EXPECT_FALSE(upper);
  auto missing = verify_sha256(root / "nope", "x");
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().message.starts_with("could not read " + (root / "nope").string() + " for verification: "));

  // A manifest link whose copy on disk is a plain file, through a chain.
  std::string linked = manifest + "l sub/../lib.so alias.so\nl alias.so alias2.so\n";
  // alias2.so leads to alias.so, whose target sub/../lib.so reduces to lib.so, so both copies must
  // have the digest of lib.so. The folder sub need not exist, as links are resolved within the
  // manifest alone.
  put(root / "alias2.so", "lib");
  put(root / "alias.so", "lib");
  EXPECT_TRUE(check_runtime_tree(root, linked, "b11382"));
  // The copies on disk are still right, but an absolute target, or below one that climbs above the
  // root, resolves to no digest.
  EXPECT_FALSE(check_runtime_tree(root, manifest + "l /abs/lib.so alias.so\nl alias.so alias2.so\n", "b11382"));
  EXPECT_FALSE(check_runtime_tree(root, manifest + "l ../../lib.so alias.so\nl alias.so alias2.so\n", "b11382"));
  fs::remove(root / "alias.so");
  fs::remove(root / "alias2.so");

  // A real link is compared by the text of its target, not by the content behind it.
  fs::create_symlink("lib.so", root / "link.so");
  auto link = check_runtime_tree(root, manifest + "l lib.so link.so\n", "b11382");
  EXPECT_TRUE(link) << link.error().message;
  // The digest abc is never compared, because the absent file is reported first.
  auto missing_entry = check_runtime_tree(root, manifest + "l lib.so link.so\nf abc gone.so\n", "b11382");
  ASSERT_FALSE(missing_entry);
  EXPECT_EQ(missing_entry.error().message, "the bundled local model runtime does not match the pinned b11382 build: gone.so is missing");
}

}  // namespace
}  // namespace velto_runtime_asset
