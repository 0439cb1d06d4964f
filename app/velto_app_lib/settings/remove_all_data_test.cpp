// Removing the program's folders: links are removed, never followed; only bytes really removed
// count; a store goes with its side files; what could not be removed is named.
#include "velto_app_lib/settings/remove_all_data.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "velto_base/testing/temp_dir.hpp"
#include "velto_core/keystore/keystore.hpp"
#include "velto_platform/secret/fake_secret_store.hpp"

namespace velto_app_lib::settings {
namespace {

namespace fs = std::filesystem;

// The stream is a temporary that closes at the end of the statement, so the file has its full size
// before the next line measures it.
void write_bytes(const fs::path& p, std::size_t n) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << std::string(n, 'x');
}

// Builds a full set of folders with known sizes and three links to the outside, wipes them, and
// compares the freed bytes to the exact sum.
TEST(RemoveAllData, LinksAreNeverFollowedAndOnlyRemovedBytesCount) {
  velto_base::testing::TempDir temp;
  const fs::path root = temp.path();
  const fs::path outside = root / "outside";
  write_bytes(outside / "precious.txt", 1000);
  // The config lies inside the data folder and the logs inside the local one, so the config is
  // already gone when its own step comes and must not be counted again.
  WipePaths paths{root / "data" / "config.json", root / "local" / "logs", root / "data", root / "local"};
  write_bytes(paths.config_path, 10);
  write_bytes(paths.data_dir / "history.redb", 100);
  write_bytes(paths.data_dir / "history.redb-wal", 20);
  write_bytes(paths.data_dir / "history.redb-shm", 30);
  write_bytes(paths.data_dir / "local-llm" / "model.gguf", 400);
  write_bytes(paths.local_data_dir / "meetings" / "meetings.redb", 50);
  write_bytes(paths.local_data_dir / "meetings" / "meetings.redb-wal", 5);
  write_bytes(paths.local_data_dir / "meetings" / "audio" / "a.flac", 70);
  write_bytes(paths.log_dir / "velto.log", 7);
  // Links out of our folders, one to a folder and one to a file, and one in place of a folder.
  fs::create_directory_symlink(outside, paths.data_dir / "linked-folder");
  fs::create_symlink(outside / "precious.txt", paths.local_data_dir / "meetings" / "linked-file");
  fs::create_directory_symlink(outside, paths.log_dir / "crashes");
  // A store still open elsewhere.
  std::ifstream open_store(paths.data_dir / "history.redb");

  // A link's size is the length of its target path. The outside folder is linked twice, from the
  // data folder and from the logs, hence the 2.
  const std::uint64_t links = fs::read_symlink(paths.data_dir / "linked-folder").string().size() * 2 +
                              fs::read_symlink(paths.local_data_dir / "meetings" / "linked-file").string().size();
  // 560 bytes of files plus one link; the 1000 bytes behind that link must not appear.
  EXPECT_EQ(tree_size(paths.data_dir), 10u + 100 + 20 + 30 + 400 + outside.string().size());

  WipeOutcome out = wipe_app_data_folder(paths);
  // The message is evaluated only when the check fails, so front() is not called on an empty list.
  EXPECT_TRUE(out.remaining.empty()) << out.remaining.front();
  // The files come to 692 bytes: 560 in the data folder, 125 under meetings and 7 of logs. The
  // links are added on top.
  EXPECT_EQ(out.freed_bytes, 10u + 100 + 20 + 30 + 400 + 50 + 5 + 70 + 7 + links);
  EXPECT_FALSE(fs::exists(paths.data_dir));
  EXPECT_FALSE(fs::exists(paths.local_data_dir / "meetings"));
  EXPECT_FALSE(fs::exists(paths.log_dir));
  EXPECT_EQ(fs::file_size(outside / "precious.txt"), 1000u) << "what a link points to is not ours";

  // Nothing left: nothing counts.
  EXPECT_EQ(wipe_app_data_folder(paths).freed_bytes, 0u);
}

TEST(RemoveAllData, EverySlotIsTriedAndAFailureIsNamed) {
  auto secrets = std::make_shared<velto_platform::secret::FakeSecretStore>();
  auto keys = velto_core::keystore::keystore_over("ai.velto.app", secrets);
  ASSERT_TRUE(keys->keystore_set_secret(velto_core::keystore::KeyStoreSlot::Openai, "sk"));
  ASSERT_TRUE(keys->keystore_set_secret(velto_core::keystore::KeyStoreSlot::OwnServer, "own"));
  // Only one removal fails. It falls on the first slot tried, openrouter, which holds nothing in
  // this test, so both slots filled above come later and show that the loop carried on.
  secrets->fail_next(velto_platform::secret::FakeSecretStore::Op::Remove, "the keyring is locked");
  const WipeOutcome out = wipe_stored_secrets(*keys);
  ASSERT_EQ(out.remaining.size(), 1u);
  EXPECT_EQ(out.remaining[0], "key store: openrouter");
  EXPECT_FALSE(*keys->keystore_get_secret(velto_core::keystore::KeyStoreSlot::Openai));
  EXPECT_FALSE(*keys->keystore_get_secret(velto_core::keystore::KeyStoreSlot::OwnServer));
}

}  // namespace
}  // namespace velto_app_lib::settings
