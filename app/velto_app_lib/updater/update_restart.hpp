#pragma once
// Starting the new version after an update, with a way back. The old process, once it has
// exited as at every quit, starts the new program and waits, for a bounded time, for it to say
// that it has started; the new program says so, on the socket named by the environment variable
// "VELTO_UPDATE_STARTED_FD", once its start-up has finished (or that it went back by itself). A
// new version that ends without saying so (it crashed, or cannot run on this machine), or does
// not say so in time, is taken out again and the previous one, kept beside the program's folder
// until then, is put back in its place. The new version goes back by itself too when the old
// process is gone (update_trial.hpp).
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string_view>
#include <optional>
#include <string>
#include <vector>

namespace velto_app_lib::updater {

inline constexpr const char* kStartedFdVariable = "VELTO_UPDATE_STARTED_FD";

enum class RestartOutcome : std::uint8_t {
  // The new version said it started; the previous one was removed.
  Started,
  // The new version ended without saying so, or did not in time; the previous one is back at the
  // program's path, for the caller to start.
  WentBack,
  // The new version went back by itself and starts the previous one itself.
  WentBackByItself,
  // Neither: the new version could not be started and the previous one could not be put back.
  Stuck,
};
struct Restarted {
  RestartOutcome outcome = RestartOutcome::Stuck;
  // What went wrong, for the log; empty when the new version started.
  std::string detail;
};

// Starts `program` with `args` (the first is the program's name) and waits until it says it has
// started, ends, or `limit` has passed; in the last two cases puts the previous version back
// (ending the new process first when it still runs). The new process lives on after the caller
// has gone.
Restarted start_new_version(const std::filesystem::path& program, const std::vector<std::string>& args,
                            std::chrono::seconds limit);
// The new version's own limit and a margin past it.
Restarted start_new_version(const std::filesystem::path& program, const std::vector<std::string>& args);

// The new version's side: the socket on which it says it has started, taken from the environment
// once (the variable is removed, so that no process started later inherits it).
class StartedSignal {
 public:
  static StartedSignal from_environment();
  StartedSignal() = default;
  StartedSignal(StartedSignal&& other) noexcept;
  StartedSignal& operator=(StartedSignal&& other) noexcept;
  StartedSignal(const StartedSignal&) = delete;
  StartedSignal& operator=(const StartedSignal&) = delete;
  ~StartedSignal();

  // Whether this run is a new version on trial, which has not yet said that it started.
  bool on_trial() const { return fd_.load() >= 0; }
  // Says so, once; nothing when this run is no trial.
  void say_started();
  // Says instead that this run put the previous version back and starts it.
  void say_went_back();

 private:
  explicit StartedSignal(int fd) : fd_(fd) {}
  void say(std::string_view line);
  // Taken by whichever says something first: the start-up's end or its watch.
  std::atomic<int> fd_{-1};
};

}  // namespace velto_app_lib::updater
