#include "velto_base/memory/file_pages.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

namespace velto_base::memory {
namespace {

constexpr std::size_t kPages = 64;
const std::size_t kPage = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));

// The resident kB of the mapping that starts at `at`, as the kernel counts it.
std::size_t resident_kb(const void* at) {
  std::ifstream in("/proc/self/smaps");
  std::string line;
  bool ours = false;
  while (std::getline(in, line)) {
    std::uintptr_t start = 0;
    if (std::sscanf(line.c_str(), "%lx-", &start) == 1 && line.find(':') > line.find(' ')) {
      ours = start == reinterpret_cast<std::uintptr_t>(at);
    } else if (ours && line.starts_with("Rss:")) {
      return std::stoul(line.substr(4));
    }
  }
  return 0;
}

struct File {
  std::filesystem::path path = std::filesystem::temp_directory_path() / ("velto_heap_test_" + std::to_string(::getpid()));
  int fd = -1;
  File() {
    std::string bytes(kPages * kPage, '\0');
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>('a' + i % 26);
    // Written back to the disk, so that its cached pages count as clean.
    fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
    if (fd < 0 || ::write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size()) || ::fsync(fd) != 0) {
      ::close(fd);
      fd = -1;
    }
  }
  ~File() {
    ::close(fd);
    std::filesystem::remove(path);
  }
};

long sum(const char* p) {
  long s = 0;
  for (std::size_t i = 0; i < kPages * kPage; i += 64) s += p[i];
  return s;
}

// A file mapped only to be read gives its pages up and reads the same after; memory the process
// wrote (a private copy of a file's page, anonymous memory) is never touched, since dropping it
// would lose what was written.
TEST(FilePagesTest, CleanFilePagesGoAndWrittenMemoryStays) {
  File file;
  ASSERT_GE(file.fd, 0);
  const std::size_t len = kPages * kPage;
  auto* ro = static_cast<const char*>(::mmap(nullptr, len, PROT_READ, MAP_PRIVATE, file.fd, 0));
  auto* written = static_cast<char*>(::mmap(nullptr, len, PROT_READ | PROT_WRITE, MAP_PRIVATE, file.fd, 0));
  auto* anon = static_cast<char*>(::mmap(nullptr, len, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
  ASSERT_NE(ro, MAP_FAILED);
  ASSERT_NE(written, MAP_FAILED);
  ASSERT_NE(anon, MAP_FAILED);
  // The written copy is then read-only, as a library's relocated constants are.
  std::memset(written, 'W', len);
  ASSERT_EQ(::mprotect(written, len, PROT_READ), 0);
  std::memset(anon, 'A', len);
  const long expected = sum(ro);
  ASSERT_GE(resident_kb(ro), len / 1024);

  EXPECT_GT(drop_clean_file_pages(), 0u);
  EXPECT_EQ(resident_kb(ro), 0u);
  EXPECT_EQ(sum(ro), expected) << "the file's pages read back as they were";
  EXPECT_GE(resident_kb(written), len / 1024);
  EXPECT_EQ(sum(written), static_cast<long>('W') * static_cast<long>(len / 64));
  EXPECT_EQ(sum(anon), static_cast<long>('A') * static_cast<long>(len / 64));
  ::munmap(const_cast<char*>(ro), len);
  ::munmap(written, len);
  ::munmap(anon, len);
}

}  // namespace
}  // namespace velto_base::memory
