#pragma once
// Named threads. Every long-running thread of the program has a full "velto-…" name that
// logs and diagnostics read (thread_name/); the OS only gets its first 15 bytes. A body
// that throws is caught at the thread's top, reported as a panic, and handed to the joiner
// as text, so no exception ever crosses a thread's top.
#include <chrono>
#include <cstddef>
#include <exception>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace velto_base::thread {

// The text of what a thread threw: a C string or std::string is copied, a std::exception
// gives its what(), anything else (a number, a null pointer) gives "non-string panic payload".
std::string panic_payload_text(const std::exception_ptr& payload);

// Called on the panicking thread after the panic is logged; the crash reports install one.
using PanicHook = std::function<void(std::string_view thread_name, std::string_view text)>;
void set_panic_hook(PanicHook hook);

struct SpawnOptions {
  // Bytes of stack; 0 keeps the system default. Raised to the system minimum and rounded up
  // to whole pages.
  std::size_t stack_size = 0;
};

// The outcome of a join: done, or the panic text of a body that threw.
using JoinResult = std::expected<void, std::string>;

namespace detail {
struct ThreadState;
}

class Thread {
 public:
  Thread() = default;
  Thread(Thread&&) noexcept;
  Thread& operator=(Thread&&) noexcept;
  Thread(const Thread&) = delete;
  Thread& operator=(const Thread&) = delete;
  // Joins a thread that is still joinable, like std::jthread; detach first to let it run on.
  ~Thread();

  const std::string& name() const;
  bool joinable() const { return state_ != nullptr; }
  // Whether the body has returned or thrown (the thread may still be finishing its exit).
  bool finished() const;

  // Waits for the end without a deadline. Not joinable afterwards.
  [[nodiscard]] JoinResult join();
  // Waits up to `timeout`. Empty when the body is still running: the thread stays joinable
  // and the caller decides whether to wait again or detach it.
  std::optional<JoinResult> join_for(std::chrono::nanoseconds timeout);
  // Lets the thread run on alone. Not joinable afterwards.
  void detach();

 private:
  friend std::expected<Thread, std::string> spawn(std::string name, std::function<void()> body,
                                                  SpawnOptions options);
  std::shared_ptr<detail::ThreadState> state_;
  std::string name_;
};

// Starts `body` on a new thread called `name`. Fails (with a sentence) only when the OS
// refuses the thread.
[[nodiscard]] std::expected<Thread, std::string> spawn(std::string name, std::function<void()> body, SpawnOptions options = {});

}  // namespace velto_base::thread
