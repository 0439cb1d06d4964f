/*
 * Reads the process's resident size from the kernel and measures with it what giving memory back
 * achieved. Both release functions log whole MiB, rounded down, so a small gain can show as 0.
 */
#include "velto_base/memory/heap.hpp"

#include <malloc.h>
#include <unistd.h>

#include <cstdio>

#include "velto_base/logging/log.hpp"
#include "velto_base/memory/file_pages.hpp"

namespace velto_base::memory {

void limit_heap_arenas() {
#if defined(__GLIBC__)
  (void)::mallopt(M_ARENA_MAX, kHeapArenas);
#endif
}

std::size_t resident_bytes() {
  std::FILE* f = std::fopen("/proc/self/statm", "r");
  if (!f) return 0;
  unsigned long size = 0, resident = 0;
  // The first two fields are total and resident size; anything less than both parsed counts as
  // unreadable.
  const bool read = std::fscanf(f, "%lu %lu", &size, &resident) == 2;
  std::fclose(f);
  // The kernel gives pages here: 2560 pages of 4096 bytes make 10485760 bytes.
  return read ? resident * static_cast<std::size_t>(::sysconf(_SC_PAGESIZE)) : 0;
}

void release_free_memory(const char* after) {
#if defined(__GLIBC__)
  // Taken before the trim, since the log line needs both sizes.
  const std::size_t before = resident_bytes();
  (void)::malloc_trim(0);
  const std::size_t now = resident_bytes();
  constexpr std::size_t kMiB = 1024 * 1024;
  logging::debug("velto_base::memory", "freed memory handed back to the system",
                 {{"after", after}, {"resident_before_mib", before / kMiB}, {"resident_mib", now / kMiB}});
#else
  (void)after;
#endif
}

std::size_t release_clean_file_pages() {
  const std::size_t dropped = drop_clean_file_pages();
  constexpr std::size_t kMiB = 1024 * 1024;
  logging::debug("velto_base::memory", "pages of read-only files handed back to the page cache",
                 {{"released_mib", dropped / kMiB}, {"resident_mib", resident_bytes() / kMiB}});
  return dropped;
}

}  // namespace velto_base::memory
