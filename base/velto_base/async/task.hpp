#pragma once
// The coroutine type alone, for code that declares or writes coroutines but neither starts them
// nor runs blocking tasks: the runtime's header brings in all of the io_context and its pools.

// g++ 12 reports asio's coroutine frame allocator as a mismatched new/delete pair at the end
// of every coroutine (a known false positive); it stays off for files that write coroutines.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif

#include <coroutine>
#include <utility>

#include <asio/awaitable.hpp>

namespace velto_base::async {

// g++ 12 may destroy a temporary of a co_await expression twice; coroutines here therefore
// start a task into a named variable and then `co_await std::move(task)`.
//
// Asio's awaitable with one addition: a task that is made and dropped never runs, so the
// compiler is told to warn about a call whose task nobody keeps. Everything that takes an
// awaitable (co_await, co_spawn, the awaitable operators) takes a task as it is.
template <class T>
class [[nodiscard]] Task : public asio::awaitable<T> {
 public:
  Task() = default;
  Task(asio::awaitable<T>&& a) noexcept : asio::awaitable<T>(std::move(a)) {}  // NOLINT: implicit by design
};

}  // namespace velto_base::async

// A coroutine declared to return a Task runs on Asio's own coroutine frame.
template <class T, class... Args>
struct std::coroutine_traits<velto_base::async::Task<T>, Args...> {
  using promise_type = asio::detail::awaitable_frame<T, typename asio::awaitable<T>::executor_type>;
};
