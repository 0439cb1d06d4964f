/*
 * Runs bodies on pthreads and brings their end, and the text of anything they threw, back to the
 * owner through a state both sides share. spawn packs that state, the name and the body into a
 * heap object; the trampoline takes it over, runs the body and publishes the outcome under the
 * state's mutex. join waits for the pthread itself and then reads the outcome, while join_for
 * first waits for the published flag so that it can give up. Join and detach both drop the owner's
 * reference, which is what makes a Thread no longer joinable.
 */
#include "velto_base/thread/thread.hpp"

#include <cxxabi.h>
#include <pthread.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <condition_variable>
#include <cstring>
#include <mutex>

#include "velto_base/logging/log.hpp"
#include "velto_base/sync/mutex.hpp"
#include "velto_base/thread_name/thread_name.hpp"

namespace velto_base::thread {
namespace {

constexpr std::string_view kTarget = "velto_base::thread";

struct HookSlot {
  sync::Mutex mutex;
  PanicHook hook VELTO_GUARDED_BY(mutex);
};
// A function-local static is built on first use, under the language's own locking, so the order of
// static initialisation does not matter.
HookSlot& hook_slot() {
  static HookSlot slot;
  return slot;
}

}  // namespace

std::string panic_payload_text(const std::exception_ptr& payload) {
  if (payload) {
    try {
      // Rethrowing is how the payload's type is found. A null C string matches the first handler,
      // returns nothing there and falls through to the fixed text.
      std::rethrow_exception(payload);
    } catch (const char* text) {
      if (text) return text;
    } catch (const std::string& text) {
      return text;
    } catch (const std::exception& e) {
      return e.what();
    } catch (...) {
    }
  }
  return "non-string panic payload";
}

void set_panic_hook(PanicHook h) {
  auto& slot = hook_slot();
  sync::LockGuard lock(slot.mutex);
  slot.hook = std::move(h);
}

// The handle has no guard because the new thread never reads it: pthread_create fills it in for
// the owner, possibly after the body has started.
struct detail::ThreadState {
  sync::Mutex mutex;
  std::condition_variable done_cv;
  bool done VELTO_GUARDED_BY(mutex) = false;
  std::optional<std::string> panic VELTO_GUARDED_BY(mutex);
  pthread_t handle{};
};

namespace {

struct Start {
  std::shared_ptr<detail::ThreadState> state;
  std::string name;
  std::function<void()> body;
};

void report_panic(const std::string& name, const std::string& text) {
  logging::error(kTarget, "a thread panicked", {{"thread", name}, {"payload", text}});
  PanicHook h;
  {
    auto& slot = hook_slot();
    sync::LockGuard lock(slot.mutex);
    // Copied so that the hook runs without the lock: it may then call set_panic_hook itself, and a
    // slow hook does not hold up other threads.
    h = slot.hook;
  }
  if (h) {
    try {
      h(name, text);
    } catch (...) {
      // A failing hook must not take the thread's top down with it.
    }
  }
}

}  // namespace

namespace {

void* thread_trampoline(void* arg) {
  std::unique_ptr<Start> start(static_cast<Start*>(arg));
  thread_name::set_current_thread_name(start->name);
  std::optional<std::string> panic;
  try {
    start->body();
  } catch (abi::__forced_unwind&) {
    throw;  // thread cancellation must unwind through
  } catch (...) {
    panic = panic_payload_text(std::current_exception());
    report_panic(start->name, *panic);
  }
  // Drop the body's captures on this thread, before anyone learns the body is done.
  start->body = nullptr;
  // This reference keeps the state alive through the notify below, even if the owner has detached
  // and dropped its own.
  auto state = std::move(start->state);
  start.reset();
  {
    sync::LockGuard lock(state->mutex);
    state->done = true;
    state->panic = std::move(panic);
  }
  state->done_cv.notify_all();
  return nullptr;
}

}  // namespace

Thread::Thread(Thread&& other) noexcept : state_(std::move(other.state_)), name_(std::move(other.name_)) {}

Thread& Thread::operator=(Thread&& other) noexcept {
  if (this != &other) {
    // Assigning over a running thread blocks until that thread ends, and its panic text is
    // dropped.
    if (joinable()) (void)join();
    state_ = std::move(other.state_);
    name_ = std::move(other.name_);
  }
  return *this;
}

Thread::~Thread() {
  if (joinable()) (void)join();
}

const std::string& Thread::name() const { return name_; }

bool Thread::finished() const {
  if (!state_) return true;
  sync::LockGuard lock(state_->mutex);
  return state_->done;
}

JoinResult Thread::join() {
  if (!state_) return {};
  // Moving the state out first makes the Thread unjoinable, so a second join returns success at
  // once instead of joining the handle twice.
  auto state = std::move(state_);
  pthread_join(state->handle, nullptr);
  sync::LockGuard lock(state->mutex);
  if (state->panic) return std::unexpected(*state->panic);
  return {};
}

std::optional<JoinResult> Thread::join_for(std::chrono::nanoseconds timeout) {
  if (!state_) return JoinResult{};
  {
    sync::UniqueLock lock(state_->mutex);
    if (!state_->done_cv.wait_for(lock.native(), timeout,
                                  [&]() VELTO_REQUIRES(state_->mutex) { return state_->done; })) {
      return std::nullopt;
    }
  }
  // The inner scope has released the mutex by now, which join takes itself. With done set, only
  // the last steps of the trampoline remain to wait for.
  return join();
}

void Thread::detach() {
  if (!state_) return;
  pthread_detach(state_->handle);
  state_.reset();
}

std::expected<Thread, std::string> spawn(std::string name, std::function<void()> body, SpawnOptions options) {
  pthread_attr_t attr;
  if (int rc = pthread_attr_init(&attr); rc != 0) {
    return std::unexpected(fmt::format("could not start the thread {}: {}", name, std::strerror(rc)));
  }
  if (options.stack_size > 0) {
    std::size_t size = options.stack_size;
    if (size < static_cast<std::size_t>(PTHREAD_STACK_MIN)) size = PTHREAD_STACK_MIN;
    const long page = sysconf(_SC_PAGESIZE);
    // Rounds up to whole pages: with 4096-byte pages, 20000 becomes 24095 / 4096 = 5 pages, or
    // 20480 bytes.
    if (page > 0) size = (size + static_cast<std::size_t>(page) - 1) / static_cast<std::size_t>(page) * static_cast<std::size_t>(page);
    if (int rc = pthread_attr_setstacksize(&attr, size); rc != 0) {
      pthread_attr_destroy(&attr);
      return std::unexpected(fmt::format("could not start the thread {}: {}", name, std::strerror(rc)));
    }
  }

  Thread t;
  // Copied before name is moved into the Start below; the error message after a failed create
  // reads this copy.
  t.name_ = name;
  t.state_ = std::make_shared<detail::ThreadState>();
  auto* start = new Start{t.state_, std::move(name), std::move(body)};
  int rc = pthread_create(&t.state_->handle, &attr, &thread_trampoline, start);
  pthread_attr_destroy(&attr);
  if (rc != 0) {
    // No trampoline ran to take ownership, so Start is freed here. The state is dropped as well,
    // or the destructor of t would join a thread that never existed.
    delete start;
    t.state_.reset();
    return std::unexpected(fmt::format("could not start the thread {}: {}", t.name_, std::strerror(rc)));
  }
  return t;
}

}  // namespace velto_base::thread
