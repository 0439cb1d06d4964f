// The support exports: new private files that never replace one another, and the repro
// bundle's choice of subject.
#include "velto_app_lib/settings_commands/bundle_commands.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "velto_base/logging/log.hpp"
#include "velto_base/testing/temp_dir.hpp"
#include "velto_core/history/memory_store.hpp"

namespace velto_app_lib::settings_commands {
namespace {

namespace fs = std::filesystem;
namespace hist = velto_core::history;

// The log folder and config file exist before each test, but the data folder does not, so the
// exports have to make it themselves. The fixed stamp makes the file names predictable.
class BundleCommandsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(places_.log_dir);
    std::ofstream(places_.log_dir / "velto.log") << "a line\n";
    std::ofstream(places_.config_path) << "{}";
  }
  void dictate(std::string id, std::uint64_t at) {
    hist::HistoryEntry e;
    e.trace.trace_id = std::move(id);
    e.raw_text = "hello";
    e.inserted_at_unix_ms = at;
    ASSERT_TRUE(store_.insert(std::move(e)));
  }
  // A folder that cannot be opened counts as zero files, so a test can ask about one that was
  // never made.
  std::size_t files_in(const fs::path& folder) {
    std::error_code ec;
    std::size_t n = 0;
    for (auto it = fs::directory_iterator(folder, ec); !ec && it != fs::directory_iterator(); ++it) ++n;
    return n;
  }

  velto_base::testing::TempDir dir_;
  // Built from dir_, so it must stay declared after it: members are initialised in declaration
  // order.
  BundlePlaces places_{dir_.path() / "data", dir_.path() / "logs", dir_.path() / "config.json", "2.10.4+abcdef0",
                       1700000000};
  hist::MemoryTraceStore store_;
};

// Both exports share the stamp 1700000000, so the second name has to gain a suffix instead of
// replacing the first file.
TEST_F(BundleCommandsTest, TwoDebugExportsInOneSecondMakeTwoPrivateFiles) {
  velto_base::logging::CaptureSink sink;
  auto first = export_debug_bundle(places_);
  auto second = export_debug_bundle(places_);
  ASSERT_TRUE(first) << first.error();
  ASSERT_TRUE(second) << second.error();
  EXPECT_EQ(*first, places_.data_dir / "debug-bundles" / "velto-debug-1700000000.zip");
  EXPECT_EQ(*second, places_.data_dir / "debug-bundles" / "velto-debug-1700000000-2.zip");
  for (const auto& p : {*first, *second}) {
    struct stat st{};
    ASSERT_EQ(::stat(p.c_str(), &st), 0);
    // The mask drops the file type bits and leaves the permissions, which must be read and write
    // for the owner alone.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_GT(st.st_size, 0);
  }
  const auto events = sink.find("debug bundle exported");
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[1].fields.at(0).value, second->string());
}

TEST_F(BundleCommandsTest, TheReproBundlesSubject) {
  velto_base::logging::CaptureSink sink;
  auto empty = export_repro_bundle(places_, store_, true, std::nullopt);
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error(), "no dictation history to export yet");
  EXPECT_EQ(files_in(places_.data_dir / "repro-bundles"), 0u);

  // Insertion order and times agree (1000 to 1011), so t11 is the newest and t0 falls outside the
  // ten recent ones.
  for (int i = 0; i < 12; ++i) dictate(fmt::format("t{}", i), 1000 + static_cast<std::uint64_t>(i));
  struct Case {
    std::optional<std::string> trace_id;
    bool include_content;
    std::string_view subject;
  };
  const Case cases[] = {
      {std::nullopt, true, "t11"},  // the newest
      {"t0", false, "t0"},          // past the ten recent ones, found by its id
      {"gone", true, "gone"},       // unknown: still written, named in the event
  };
  for (const auto& c : cases) {
    // Cleared for each case, so the count below sees one export's event and not those of earlier
    // cases.
    sink.clear();
    auto path = export_repro_bundle(places_, store_, c.include_content, c.trace_id);
    ASSERT_TRUE(path) << path.error();
    const auto events = sink.find("repro bundle exported");
    ASSERT_EQ(events.size(), 1u);
    ASSERT_EQ(events[0].fields.size(), 3u);
    EXPECT_EQ(events[0].fields[0].value, path->string());
    EXPECT_EQ(events[0].fields[1].value, c.subject);
    EXPECT_EQ(events[0].fields[2].value, c.include_content ? "true" : "false");
  }
  // Three exports with one stamp left three files, and the refused export on the empty store added
  // none.
  EXPECT_EQ(files_in(places_.data_dir / "repro-bundles"), 3u);
}

TEST_F(BundleCommandsTest, AFolderThatCannotBeMadeFailsWithoutAnEvent) {
  velto_base::logging::CaptureSink sink;
  fs::create_directories(places_.data_dir);
  // A plain file under the folder's name makes creating the folder fail, which stops the export
  // before its event.
  std::ofstream(places_.data_dir / "debug-bundles") << "a file where the folder belongs";
  auto out = export_debug_bundle(places_);
  ASSERT_FALSE(out);
  EXPECT_FALSE(out.error().empty());
  EXPECT_FALSE(sink.contains("debug bundle exported"));
}

}  // namespace
}  // namespace velto_app_lib::settings_commands
