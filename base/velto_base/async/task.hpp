#pragma once
// The coroutine type alone, for code that declares or writes coroutines but neither starts them
// nor runs blocking tasks: the runtime's header brings in all of the io_context and its pools.

// g++ 12 reports asio's coroutine frame allocator as a mismatched new/delete pair at the end
// of every coroutine (a known false positive); it stays off for files that write coroutines.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif

#include <asio/awaitable.hpp>

namespace velto_base::async {

// g++ 12 may destroy a temporary of a co_await expression twice; coroutines here therefore
// start a task into a named variable and then `co_await std::move(task)`.
template <class T>
using Task = asio::awaitable<T>;

}  // namespace velto_base::async
