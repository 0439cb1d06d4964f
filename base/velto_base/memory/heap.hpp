#pragma once
// The allocator's hold on freed memory. glibc gives each thread that allocates an arena of its
// own, up to eight per core, and keeps what is freed in each for reuse: after a burst of work on
// many threads (a meeting's engines and passes) the program sits idle on pages nobody uses.
#include <cstddef>

namespace velto_base::memory {

// At most this many arenas: threads share them, and less freed memory lies scattered.
inline constexpr int kHeapArenas = 4;

// Caps the allocator's arenas; once at start-up, before threads allocate.
void limit_heap_arenas();

// The program's resident memory in bytes, as the kernel counts it; 0 where it cannot be read.
std::size_t resident_bytes();

// Hands the pages of freed memory in every arena back to the system and logs what that gave
// back. Work that just ended on other threads calls it; it takes the arenas' locks briefly.
void release_free_memory(const char* after);

// drop_clean_file_pages (file_pages.hpp), logged. Called when work has ended and the program
// goes idle, not while it records.
std::size_t release_clean_file_pages();

}  // namespace velto_base::memory
