#pragma once
// The way back from an update that does not depend on the process that installed it. The switch
// writes a trial mark beside the program's folder; the new version, at its start, records in it
// that it is starting (its process and when), and removes it with the previous version once its
// start-up has finished. A start that finds an earlier start's record whose process is gone, or
// has not finished within the limit, puts the previous version back and runs it; and a new
// version watches its own start-up, going back by itself when it does not finish in time. The
// old process waits for it only as long as that. All who may switch the folders back (the new
// version, its watch, the old process, a later start) take the mark's lock, and only one of them
// finds the mark still there.
#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "velto_app_lib/updater/program_folder.hpp"
#include "velto_app_lib/updater/update_restart.hpp"

namespace velto_app_lib::updater {

// How long a new version may take from its start to the end of its start-up.
inline constexpr std::chrono::seconds kTrialStartLimit{60};

// Written just before the switch: a new version is on trial from there on.
[[nodiscard]] std::expected<void, std::string> write_trial_mark(const std::filesystem::path& program_dir);
// Taken away again when the switch did not happen, or left no way back.
void drop_trial_mark(const std::filesystem::path& program_dir);

// The start a trial mark records: the process, its start time in clock ticks since boot and
// when it recorded itself (milliseconds since boot). None for a mark no start has recorded itself
// in, or one that does not read (a damaged mark counts as such).
struct TrialAttempt {
  std::int64_t pid = 0;
  std::uint64_t start_ticks = 0;
  std::uint64_t since_boot_ms = 0;
};
std::optional<TrialAttempt> trial_attempt_from_text(std::string_view text);

enum class TrialEntry : std::uint8_t {
  // No update is on trial (or another start of the new version is still within its limit).
  None,
  // This start is the new version's trial; it says when its start-up has finished.
  OnTrial,
  // An earlier start never finished: the previous version is back at the program's path.
  WentBack,
  // It went wrong and the previous version could not be put back.
  Stuck,
};
struct TrialStart {
  TrialEntry entry = TrialEntry::None;
  std::string detail;
};

// The new version's first look, before anything else of the start: records this start in the
// mark, or puts the previous version back when an earlier start never finished.
TrialStart enter_trial(const std::filesystem::path& program_dir, std::chrono::seconds limit = kTrialStartLimit);

// The start-up finished: the mark and the previous version go. False when this process's trial
// was already ended by another (it went back meanwhile).
bool finish_trial(const std::filesystem::path& program_dir);
// Takes this process's record out of the mark, leaving the trial to the next start.
void withdraw_from_trial(const std::filesystem::path& program_dir);

// The new version said it started: the previous version and the mark, where still there, go.
void accept_new_version(const std::filesystem::path& program_dir);

// Puts the previous version back while the mark is there, after ending `hung` (a process of the
// new version that did not finish in time; 0 for none). WentBack when this call did it, Started
// when there was no mark any more (the new version finished, or another went back).
Restarted go_back_while_on_trial(const std::filesystem::path& program_dir, const std::string& why, pid_t hung = 0);

// Watches this process's start-up on trial: at `limit` without `finished()`, it goes back, tells
// the old process so, and has the previous version started at `program` with `argv` once this
// process has ended (which it then does).
class TrialWatch {
 public:
  TrialWatch(std::filesystem::path program, std::vector<std::string> argv, std::shared_ptr<StartedSignal> signal,
             std::chrono::seconds limit = kTrialStartLimit);
  ~TrialWatch();
  TrialWatch(const TrialWatch&) = delete;
  TrialWatch& operator=(const TrialWatch&) = delete;
  // The start-up finished in time: the trial ends and the watch stops.
  void finished();
  // This start ends without running (another instance runs): its record goes from the mark, so
  // that the next start is tried as this one would have been.
  void withdraw();

 private:
  struct State;
  std::shared_ptr<State> state_;
};

// What a program's entry does about a trial: None or OnTrial (with the watch started) to go on
// starting; WentBack when the caller must run the program's path again (the previous version);
// Stuck to go on as it is.
struct TrialRun {
  TrialEntry entry = TrialEntry::None;
  std::unique_ptr<TrialWatch> watch;
};
TrialRun begin_update_trial(const std::filesystem::path& program, const std::vector<std::string>& argv,
                            std::shared_ptr<StartedSignal> signal, std::chrono::seconds limit = kTrialStartLimit);

}  // namespace velto_app_lib::updater
