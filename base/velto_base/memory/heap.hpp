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

// Takes out of the process the pages of the files it maps only to read (libraries' code and
// constants) that it never wrote: a library that ran at load or once since (a graphics
// driver's compiler set up for the web view, a model runtime between dictations) stops counting
// as the program's memory. The pages stay in the kernel's page cache, which may reclaim them;
// one touched again comes back with a minor fault. Returns the bytes taken out. Called when work
// has ended and the program goes idle, not while it records.
std::size_t release_clean_file_pages();

}  // namespace velto_base::memory
