#include "velto_app_lib/updater/update_trial.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>
#include <thread>
#include <utility>

#include <fmt/format.h>

#include "velto_app_lib/updater/program_folder.hpp"
#include "velto_base/files/read_whole.hpp"
#include "velto_base/json/codec.hpp"
#include "velto_base/logging/log.hpp"
#include "velto_base/thread/worker.hpp"

extern char** environ;

namespace velto_app_lib::updater {

namespace fs = std::filesystem;

// The mark's record; the start time tells a reused process number from the start it recorded.
struct TrialMark {
  std::optional<TrialAttempt> attempt;
};

namespace {
namespace json = velto_base::json;
constexpr auto kAttemptFields = json::Fields{json::req("pid", &TrialAttempt::pid),
                                             json::req("start_ticks", &TrialAttempt::start_ticks),
                                             json::req("since_boot_ms", &TrialAttempt::since_boot_ms)};
constexpr auto kTrialMarkFields = json::Fields{json::opt("attempt", &TrialMark::attempt)};
}  // namespace
}  // namespace velto_app_lib::updater

VELTO_JSON_CODEC(velto_app_lib::updater::TrialAttempt);
VELTO_JSON_CODEC(velto_app_lib::updater::TrialMark);
VELTO_JSON_RECORD(velto_app_lib::updater::TrialAttempt, "struct TrialAttempt", velto_app_lib::updater::kAttemptFields)
VELTO_JSON_RECORD(velto_app_lib::updater::TrialMark, "struct TrialMark", velto_app_lib::updater::kTrialMarkFields)

namespace velto_app_lib::updater {

namespace {

constexpr const char* kTrialLog = "velto_app::updater";
constexpr std::size_t kMaxTrialMarkBytes = 4096;
constexpr std::chrono::seconds kLockPatience{10};

std::string trial_errno_text(int err) { return std::strerror(err); }

std::uint64_t boot_ms_now() {
  timespec ts{};
  ::clock_gettime(CLOCK_BOOTTIME, &ts);
  return static_cast<std::uint64_t>(ts.tv_sec) * 1000 + static_cast<std::uint64_t>(ts.tv_nsec) / 1'000'000;
}

// The process's start time in clock ticks since boot, and whether it is still running (a
// zombie has ended); none when there is no such process.
struct ProcessFacts {
  std::uint64_t start_ticks = 0;
  bool running = false;
};
std::optional<ProcessFacts> process_facts(pid_t pid) {
  auto text = velto_base::files::read_whole_file(fmt::format("/proc/{}/stat", pid), 4096);
  if (!text) return std::nullopt;
  // The command name may hold anything, spaces and parentheses too: the fields follow its last ')'.
  const auto close = text->rfind(')');
  if (close == std::string::npos || close + 2 >= text->size()) return std::nullopt;
  std::vector<std::string_view> fields;
  std::string_view rest = std::string_view(*text).substr(close + 2);
  while (!rest.empty() && fields.size() < 20) {
    const auto space = rest.find(' ');
    fields.push_back(rest.substr(0, space));
    if (space == std::string_view::npos) break;
    rest.remove_prefix(space + 1);
  }
  // The state is the third field of the line, the start time the twenty-second.
  if (fields.size() < 20) return std::nullopt;
  ProcessFacts facts;
  facts.running = fields[0] != "Z" && fields[0] != "X";
  facts.start_ticks = std::strtoull(std::string(fields[19]).c_str(), nullptr, 10);
  return facts;
}

bool is_the_attempt(const TrialAttempt& a) {
  const auto facts = process_facts(static_cast<pid_t>(a.pid));
  return facts && facts->running && facts->start_ticks == a.start_ticks;
}

// Ends a start of the new version that hung, and waits (a few seconds at most) until it is gone,
// since it holds the instance lock the previous version will need.
void end_hung_process(pid_t pid) {
  if (pid <= 0) return;
  (void)::kill(pid, SIGKILL);
  for (int i = 0; i < 100; ++i) {
    int status = 0;
    (void)::waitpid(pid, &status, WNOHANG);
    const auto facts = process_facts(pid);
    if (!facts || !facts->running) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  velto_base::logging::warn(kTrialLog, "a start of the new version that hung did not end", {{"pid", static_cast<std::int64_t>(pid)}});
}

// The mark held under its lock; absent when there is no mark.
class LockedMark {
 public:
  static std::optional<LockedMark> open(const fs::path& path) {
    for (int tries = 0; tries < 5; ++tries) {
      const int fd = ::open(path.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC);
      if (fd < 0) return std::nullopt;
      LockedMark held(fd, path);
      // Held only for a few file operations; a holder that hangs in the middle of them must not
      // hang every later start, so the wait is bounded.
      const auto give_up = std::chrono::steady_clock::now() + kLockPatience;
      while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        if (errno != EWOULDBLOCK && errno != EINTR) return std::nullopt;
        if (std::chrono::steady_clock::now() > give_up) {
          velto_base::logging::warn(kTrialLog, "the update's trial mark stays locked by another process; leaving it as it is",
                                    {{"path", path.string()}});
          return std::nullopt;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
      // Whoever held the lock before may have removed the mark, or a new one stands there now.
      struct stat by_fd{}, by_path{};
      if (::fstat(fd, &by_fd) == 0 && ::lstat(path.c_str(), &by_path) == 0 && by_fd.st_ino == by_path.st_ino &&
          by_fd.st_dev == by_path.st_dev && S_ISREG(by_path.st_mode)) {
        return held;
      }
    }
    return std::nullopt;
  }
  LockedMark(LockedMark&& o) noexcept : fd_(std::exchange(o.fd_, -1)), path_(std::move(o.path_)) {}
  LockedMark(const LockedMark&) = delete;
  LockedMark& operator=(const LockedMark&) = delete;
  LockedMark& operator=(LockedMark&&) = delete;
  ~LockedMark() {
    if (fd_ >= 0) ::close(fd_);
  }

  // A mark that does not read counts as one no start has recorded itself in.
  TrialMark read() const {
    std::string text(kMaxTrialMarkBytes, '\0');
    const ssize_t n = ::pread(fd_, text.data(), text.size(), 0);
    if (n <= 0) return {};
    text.resize(static_cast<std::size_t>(n));
    return TrialMark{trial_attempt_from_text(text)};
  }
  bool write(const TrialMark& mark) const {
    const std::string text = json::to_text(mark, json::Style::Compact).value_or("{}") + "\n";
    return ::ftruncate(fd_, 0) == 0 && ::pwrite(fd_, text.data(), text.size(), 0) == static_cast<ssize_t>(text.size()) &&
           ::fsync(fd_) == 0;
  }
  // Removed while still locked, so the next holder finds it gone.
  void remove() const { (void)::unlink(path_.c_str()); }

 private:
  LockedMark(int fd, fs::path path) : fd_(fd), path_(std::move(path)) {}
  int fd_ = -1;
  fs::path path_;
};

// Puts the previous version back in the program's place and removes the one that failed; called
// under the mark's lock.
Restarted put_previous_back(const fs::path& program_dir, std::string why) {
  const fs::path previous = previous_version_folder(program_dir);
  struct stat st{};
  if (::lstat(previous.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    return {RestartOutcome::Stuck, why + "; the previous version is gone, so it cannot be put back"};
  }
  std::error_code ec;
  if (::renameat2(AT_FDCWD, previous.c_str(), AT_FDCWD, program_dir.c_str(), RENAME_EXCHANGE) != 0) {
    if (errno != EINVAL && errno != ENOSYS) {
      return {RestartOutcome::Stuck, fmt::format("{}; the previous version could not be put back: {}", why, trial_errno_text(errno))};
    }
    // A file system without the exchange: the new version moves aside first.
    const fs::path failed = program_dir.parent_path() / ("." + program_dir.filename().string() + ".failed");
    fs::remove_all(failed, ec);
    if (::rename(program_dir.c_str(), failed.c_str()) != 0 || ::rename(previous.c_str(), program_dir.c_str()) != 0) {
      const int err = errno;
      (void)::rename(failed.c_str(), program_dir.c_str());
      return {RestartOutcome::Stuck, fmt::format("{}; the previous version could not be put back: {}", why, trial_errno_text(err))};
    }
    fs::remove_all(failed, ec);
    return {RestartOutcome::WentBack, std::move(why)};
  }
  // `previous` now holds the version that did not start.
  fs::remove_all(previous, ec);
  return {RestartOutcome::WentBack, std::move(why)};
}

Restarted go_back_locked(const LockedMark& mark, const fs::path& program_dir, std::string why) {
  auto back = put_previous_back(program_dir, std::move(why));
  // Stuck or not, there is nothing left to try again at a later start.
  mark.remove();
  if (back.outcome == RestartOutcome::WentBack) {
    velto_base::logging::warn(kTrialLog, "the new version did not start; the previous version is back", {{"err", back.detail}});
  } else {
    velto_base::logging::error(kTrialLog, "the new version did not start", {{"err", back.detail}});
  }
  return back;
}

std::optional<TrialAttempt> this_attempt() {
  const auto facts = process_facts(::getpid());
  if (!facts) return std::nullopt;
  return TrialAttempt{::getpid(), facts->start_ticks, boot_ms_now()};
}

// Once this process has ended, a process of its own runs `program` with `argv` (the instance lock
// and the windows are gone by then). A shell started with posix_spawn (no fork of this threaded
// process) waits for the end of a pipe whose writing end only this process holds, then execs the
// program with the arguments as its own parameters (no text of theirs is ever read as a command).
void start_after_this_process(const fs::path& program, const std::vector<std::string>& argv) {
  int p[2];
  if (::pipe2(p, O_CLOEXEC) != 0) return;
  std::vector<std::string> text = {"sh", "-c", "read -r _; exec \"$0\" \"$@\" </dev/null", program.string()};
  for (std::size_t i = 1; i < argv.size(); ++i) text.push_back(argv[i]);
  std::vector<char*> args;
  for (auto& a : text) args.push_back(a.data());
  args.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, p[0], 0);
  // Nothing of this process's open files reaches the previous version (its instance lock least).
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t none;
  ::sigemptyset(&none);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSID);
  pid_t child = -1;
  const int spawned = ::posix_spawn(&child, "/bin/sh", &actions, &attr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  ::close(p[0]);
  if (spawned != 0) {
    velto_base::logging::warn(kTrialLog, "the previous version could not be started after this one", {{"err", trial_errno_text(spawned)}});
    ::close(p[1]);
  }
  // p[1] stays open until this process ends.
}

}  // namespace

std::optional<TrialAttempt> trial_attempt_from_text(std::string_view text) {
  if (text.size() > kMaxTrialMarkBytes) return std::nullopt;
  auto mark = json::from_text<TrialMark>(text);
  return mark ? mark->attempt : std::nullopt;
}

std::expected<void, std::string> write_trial_mark(const fs::path& program_dir) {
  const fs::path path = trial_mark_path(program_dir);
  (void)::unlink(path.c_str());
  const int fd = ::open(path.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return std::unexpected(fmt::format("Could not write {}: {}.", path.string(), trial_errno_text(errno)));
  const std::string text = "{}\n";
  const bool ok = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size()) && ::fsync(fd) == 0;
  const int err = errno;
  ::close(fd);
  if (!ok) {
    (void)::unlink(path.c_str());
    return std::unexpected(fmt::format("Could not write {}: {}.", path.string(), trial_errno_text(err)));
  }
  return {};
}

void drop_trial_mark(const fs::path& program_dir) {
  if (auto mark = LockedMark::open(trial_mark_path(program_dir))) mark->remove();
}

TrialStart enter_trial(const fs::path& program_dir, std::chrono::seconds limit) {
  auto mark = LockedMark::open(trial_mark_path(program_dir));
  if (!mark) return {};
  struct stat st{};
  const fs::path previous = previous_version_folder(program_dir);
  if (::lstat(previous.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    // Nothing to go back to: a switch that never happened, or one that kept no way back.
    mark->remove();
    return {};
  }
  const TrialMark seen = mark->read();
  if (seen.attempt) {
    const auto& a = *seen.attempt;
    const bool alive = a.pid != ::getpid() && is_the_attempt(a);
    const std::uint64_t now = boot_ms_now();
    const std::uint64_t elapsed = now > a.since_boot_ms ? now - a.since_boot_ms : 0;
    const auto limit_ms = static_cast<std::uint64_t>(std::chrono::milliseconds(limit).count());
    // Another start is still under way, within its limit: this one hands over to it.
    if (alive && elapsed < limit_ms) return {};
    std::string why = alive ? fmt::format("an earlier start of the new version did not finish within {} s", limit.count())
                            : std::string("an earlier start of the new version ended before it finished starting");
    if (alive) end_hung_process(static_cast<pid_t>(a.pid));
    auto back = go_back_locked(*mark, program_dir, std::move(why));
    return {back.outcome == RestartOutcome::WentBack ? TrialEntry::WentBack : TrialEntry::Stuck, std::move(back.detail)};
  }
  const auto me = this_attempt();
  if (!me || !mark->write(TrialMark{me})) {
    // Without its record a crash of this start could not be told at the next one: go back now
    // rather than run a version that has no way back.
    auto back = go_back_locked(*mark, program_dir, "the new version could not record its start");
    return {back.outcome == RestartOutcome::WentBack ? TrialEntry::WentBack : TrialEntry::Stuck, std::move(back.detail)};
  }
  velto_base::logging::info(kTrialLog, "the new version is starting on trial");
  return {TrialEntry::OnTrial, {}};
}

bool finish_trial(const fs::path& program_dir) {
  auto mark = LockedMark::open(trial_mark_path(program_dir));
  if (!mark) return false;
  const TrialMark seen = mark->read();
  if (!seen.attempt || seen.attempt->pid != ::getpid()) return false;
  std::error_code ec;
  fs::remove_all(previous_version_folder(program_dir), ec);
  if (ec) velto_base::logging::warn(kTrialLog, "the previous version could not be removed", {{"err", ec.message()}});
  mark->remove();
  velto_base::logging::info(kTrialLog, "the new version started");
  return true;
}

void withdraw_from_trial(const fs::path& program_dir) {
  auto mark = LockedMark::open(trial_mark_path(program_dir));
  if (!mark) return;
  const TrialMark seen = mark->read();
  if (seen.attempt && seen.attempt->pid == ::getpid()) (void)mark->write(TrialMark{});
}

void accept_new_version(const fs::path& program_dir) {
  auto mark = LockedMark::open(trial_mark_path(program_dir));
  std::error_code ec;
  fs::remove_all(previous_version_folder(program_dir), ec);
  if (ec) velto_base::logging::warn(kTrialLog, "the previous version could not be removed", {{"err", ec.message()}});
  if (mark) mark->remove();
}

Restarted go_back_while_on_trial(const fs::path& program_dir, const std::string& why, pid_t hung) {
  auto mark = LockedMark::open(trial_mark_path(program_dir));
  if (!mark) return {RestartOutcome::Started, {}};
  end_hung_process(hung);
  return go_back_locked(*mark, program_dir, why);
}

struct TrialWatch::State {
  fs::path program;
  std::atomic<bool> done{false};
  velto_base::thread::Worker<> worker;
};

TrialWatch::TrialWatch(fs::path program, std::vector<std::string> argv, std::shared_ptr<StartedSignal> signal,
                       std::chrono::seconds limit)
    : state_(std::make_shared<State>()) {
  state_->program = program;
  auto body = [state = state_.get(), program, argv = std::move(argv), signal = std::move(signal),
               limit](velto_base::thread::WorkerControl& control) {
    if (control.wait_for(limit) || state->done.load()) return;
    auto back = go_back_while_on_trial(program.parent_path(),
                                       fmt::format("the new version did not finish starting within {} s", limit.count()));
    if (back.outcome != RestartOutcome::WentBack) return;
    if (signal) signal->say_went_back();
    // The previous version now sits at this program's path.
    start_after_this_process(program, argv);
    ::_exit(1);
  };
  auto spawned = velto_base::thread::Worker<>::spawn("velto-update-trial", std::move(body));
  if (spawned) {
    state_->worker = std::move(*spawned);
  } else {
    velto_base::logging::warn(kTrialLog, "the new version's start-up could not be watched", {{"err", spawned.error()}});
  }
}

TrialWatch::~TrialWatch() {
  state_->done.store(true);
  state_->worker.stop();
}

void TrialWatch::finished() {
  if (state_->done.exchange(true)) return;
  state_->worker.stop();
  (void)finish_trial(state_->program.parent_path());
}

void TrialWatch::withdraw() {
  if (state_->done.exchange(true)) return;
  state_->worker.stop();
  withdraw_from_trial(state_->program.parent_path());
}

TrialRun begin_update_trial(const fs::path& program, const std::vector<std::string>& argv, std::shared_ptr<StartedSignal> signal,
                            std::chrono::seconds limit) {
  auto t = enter_trial(program.parent_path(), limit);
  TrialRun run;
  run.entry = t.entry;
  if (t.entry == TrialEntry::OnTrial) {
    run.watch = std::make_unique<TrialWatch>(program, argv, std::move(signal), limit);
  } else if (t.entry == TrialEntry::WentBack && signal) {
    // The previous version is started from here; the old process need not.
    signal->say_went_back();
  } else if (t.entry == TrialEntry::Stuck) {
    std::fprintf(stderr, "the updated program could not be started: %s\n", t.detail.c_str());
  }
  return run;
}

}  // namespace velto_app_lib::updater
