/*
 * Runs the rolling file in temporary folders and checks names, contents and permissions on disk.
 * Most tests set a manual clock, so a change of day happens at a chosen write. Files are read back
 * after a flush or after the object is gone, since only then are the bytes sure to be out of the
 * stdio buffer.
 */
#include "velto_base/logging/rolling_file.hpp"

#include <fstream>
#include <set>
#include <sstream>

#include <gtest/gtest.h>

#include "velto_base/testing/temp_dir.hpp"

namespace velto_base::logging {
namespace {

using namespace std::chrono;

clock::WallTime at(int y, unsigned m, unsigned d, hours h = hours{0}) {
  return clock::WallTime{sys_days{year{y} / month{m} / day{d}}} + h;
}

std::set<std::string> files_in(const std::filesystem::path& dir) {
  std::set<std::string> out;
  for (const auto& e : std::filesystem::directory_iterator(dir)) out.insert(e.path().filename().string());
  return out;
}

std::string read(const std::filesystem::path& p) {
  std::ifstream in(p);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST(RollingFile, NamesTheFileByTheUtcDate) {
  struct DateCase {
    clock::WallTime time;
    const char* name;
  };
  // The last two cases lie on either side of a midnight: 23:59:59.999 still has the old date,
  // while hour 24 of 31 December is already 1 January 2027.
  const DateCase cases[] = {
      {clock::WallTime{}, "velto.log.1970-01-01"},
      {at(2026, 12, 15), "velto.log.2026-12-15"},
      {at(2026, 12, 15) + hours{23} + minutes{59} + seconds{59} + milliseconds{999}, "velto.log.2026-12-15"},
      {at(2026, 12, 31, hours{24}), "velto.log.2027-01-01"},
  };
  for (const auto& c : cases) EXPECT_EQ(RollingFile::file_name_for(c.time), c.name);
}

TEST(RollingFile, ChangesFileAtUtcMidnightAndKeepsTwo) {
  testing::TempDir dir;
  clock::ManualClock clock(at(2026, 12, 14, hours{22}));
  {
    auto f = RollingFile::open(dir.path(), clock);
    ASSERT_TRUE(f.has_value()) << f.error();
    f->write("day one\n");
    // 22:00 plus three hours is 01:00 on the 15th, so the next write opens a second file.
    clock.advance(hours{3});  // past midnight
    f->write("day two\n");
    f->flush();
    EXPECT_EQ(files_in(dir.path()), (std::set<std::string>{"velto.log.2026-12-14", "velto.log.2026-12-15"}));
    EXPECT_EQ(read(dir.path() / "velto.log.2026-12-15"), "day two\n");
  }
  // Lacks the log prefix, so pruning has to pass it over.
  std::ofstream(dir.path() / "unrelated.txt") << "kept";
  clock.advance(hours{24});
  {
    // It is now 01:00 on the 16th and that day has no file yet, so pruning keeps the newer of the
    // two others, the 15th, and removes the 14th.
    auto f = RollingFile::open(dir.path(), clock);
    ASSERT_TRUE(f.has_value());
    f->write("day three\n");
  }
  EXPECT_EQ(files_in(dir.path()),
            (std::set<std::string>{"velto.log.2026-12-15", "velto.log.2026-12-16", "unrelated.txt"}));
}

TEST(RollingFile, ASecondStartOnTheSameDayContinuesTheFile) {
  testing::TempDir dir;
  clock::ManualClock clock(at(2026, 12, 15, hours{9}));
  // Each pass destroys its object, and so closes the file, before the next one opens it; a
  // truncating open would lose the first line.
  for (const char* line : {"first run\n", "second run\n"}) {
    auto f = RollingFile::open(dir.path(), clock);
    ASSERT_TRUE(f.has_value());
    f->write(line);
  }
  EXPECT_EQ(read(dir.path() / "velto.log.2026-12-15"), "first run\nsecond run\n");
}

TEST(RollingFile, AFolderThatCannotHoldTheFileIsAnError) {
  testing::TempDir dir;
  // The real clock will do here, because the checks below leave out the part of the message that
  // holds the date.
  auto f = RollingFile::open(dir.path() / "missing");
  ASSERT_FALSE(f.has_value());
  EXPECT_TRUE(f.error().starts_with("could not open ")) << f.error();
  EXPECT_TRUE(f.error().ends_with(": No such file or directory")) << f.error();
}

TEST(RollingFile, TheFileIsTheUsersAlone) {
  velto_base::testing::TempDir dir;
  clock::ManualClock clock(at(2026, 12, 15, hours{9}));
  const auto wide = dir.path() / RollingFile::file_name_for(at(2026, 12, 16));
  std::ofstream(wide) << "older line\n";
  // Set explicitly, since the mode of a newly created file depends on the umask.
  std::filesystem::permissions(wide, std::filesystem::perms(0644));
  {
    auto f = RollingFile::open(dir.path(), clock);
    ASSERT_TRUE(f) << f.error();
    // Moves to the day whose file already exists with mode 0644, so the write below takes the path
    // that narrows an existing file.
    clock.set_wall(at(2026, 12, 16, hours{1}));
    f->write("new line\n");
  }
  for (const auto& name : files_in(dir.path())) {
    const auto mode = std::filesystem::status(dir.path() / name).permissions();
    EXPECT_EQ(mode, std::filesystem::perms(0600)) << name;
  }
  EXPECT_EQ(read(wide), "older line\nnew line\n");
}

}  // namespace
}  // namespace velto_base::logging
