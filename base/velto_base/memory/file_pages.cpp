#include "velto_base/memory/file_pages.hpp"

#include <sys/mman.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

namespace velto_base::memory {
namespace {

// One mapping of /proc/self/smaps with the fields that decide whether its pages may go.
struct Mapping {
  std::uintptr_t start = 0, end = 0;
  std::string perms, path;
  std::size_t rss_kb = 0, dirty_kb = 0, locked_kb = 0;
  // Private copies of the file's pages, resident or swapped out: a copy brought back from swap
  // counts as clean, yet dropping it would bring back the file's page in place of what was
  // written (a library's relocated constants).
  std::size_t copied_kb = 0;
};

// A private mapping of a regular file, read-only, none of its pages written, copied or locked:
// its pages are the file's own, and dropping them loses nothing.
bool droppable(const Mapping& m) {
  const std::string_view path = m.path;
  if (m.rss_kb == 0 || m.dirty_kb != 0 || m.locked_kb != 0 || m.copied_kb != 0) return false;
  if (m.perms.size() < 4 || m.perms[1] == 'w' || m.perms[3] != 'p') return false;
  if (!path.starts_with('/') || path.starts_with("/dev/") || path.starts_with("/SYSV") || path.starts_with("/memfd:")) return false;
  return !path.ends_with("(deleted)");
}

std::vector<Mapping> read_mappings() {
  std::vector<Mapping> out;
  std::ifstream in("/proc/self/smaps");
  std::string line;
  while (std::getline(in, line)) {
    const auto colon = line.find(':');
    const auto dash = line.find('-');
    // A mapping's first line starts with its range; field lines with a name and a colon.
    if (dash != std::string::npos && (colon == std::string::npos || dash < colon) && line.find(' ') > dash) {
      Mapping m;
      std::istringstream head(line);
      std::string range, offset, device, inode;
      head >> range >> m.perms >> offset >> device >> inode;
      std::getline(head >> std::ws, m.path);
      m.start = std::stoull(range.substr(0, dash), nullptr, 16);
      m.end = std::stoull(range.substr(dash + 1), nullptr, 16);
      out.push_back(std::move(m));
      continue;
    }
    if (out.empty() || colon == std::string::npos) continue;
    const std::string_view name(line.data(), colon);
    std::size_t* field = name == "Rss" ? &out.back().rss_kb
                         : (name == "Private_Dirty" || name == "Shared_Dirty") ? &out.back().dirty_kb
                         : name == "Locked"                            ? &out.back().locked_kb
                         : (name == "Anonymous" || name == "Swap") ? &out.back().copied_kb
                                                                   : nullptr;
    if (field) *field += std::strtoull(line.c_str() + colon + 1, nullptr, 10);
  }
  return out;
}

}  // namespace

std::size_t drop_clean_file_pages() {
  std::size_t dropped_kb = 0;
  for (const Mapping& m : read_mappings()) {
    if (!droppable(m)) continue;
    if (::madvise(reinterpret_cast<void*>(m.start), m.end - m.start, MADV_DONTNEED) == 0) dropped_kb += m.rss_kb;
  }
  return dropped_kb * 1024;
}

}  // namespace velto_base::memory
