#include "velto_base/files/read_whole.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "velto_base/testing/temp_dir.hpp"

namespace velto_base::files {
namespace {

TEST(ReadWholeFile, ReadsUpToTheBoundAndRefusesPastIt) {
  velto_base::testing::TempDir dir;
  const auto path = dir.path() / "record.json";
  // Past one read's worth, so the bound is met in the middle of the reading.
  const std::string bytes(100'000, 'r');
  std::ofstream(path, std::ios::binary) << bytes;
  EXPECT_EQ(read_whole_file(path, bytes.size()), bytes);
  EXPECT_EQ(read_whole_file(path, bytes.size() - 1).error(), std::errc::file_too_large);
  EXPECT_EQ(read_whole_file(dir.path() / "missing.json", 10).error(), std::errc::no_such_file_or_directory);
  std::ofstream(path, std::ios::binary | std::ios::trunc);
  EXPECT_EQ(read_whole_file(path, 0), std::string());
}

}  // namespace
}  // namespace velto_base::files
