#pragma once
// The pages of read-only files a process no longer touches. Kept apart from the rest of the
// memory helpers, without logging, for the web process's extension, which loads nothing of
// ours but this.
#include <cstddef>

namespace velto_base::memory {

// Takes out of the process the pages of the files it maps only to read (libraries' code and
// constants) that it never wrote: a library that ran at load or once since (a graphics
// driver's compiler set up for the web view, a model runtime between dictations) stops counting
// as the process's memory. The pages stay in the kernel's page cache, which may reclaim them;
// one touched again comes back with a minor fault. Returns the bytes taken out.
std::size_t drop_clean_file_pages();

}  // namespace velto_base::memory
