// A new version for the updater's tests: its start goes through the trial as the program's entry
// does, then it finishes starting, ends before it does, or hangs, as its first argument says.
// Usage: velto_update_trial_program start|exit|hang <limit in seconds>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "velto_app_lib/updater/update_trial.hpp"

int main(int argc, char** argv) {
  namespace up = velto_app_lib::updater;
  if (argc < 3) return 2;
  const std::string mode = argv[1];
  const std::chrono::seconds limit(std::atoi(argv[2]));
  auto signal = std::make_shared<up::StartedSignal>(up::StartedSignal::from_environment());
  const auto program = std::filesystem::read_symlink("/proc/self/exe");
  auto trial = up::begin_update_trial(program, std::vector<std::string>(argv, argv + argc), signal, limit);
  if (trial.entry == up::TrialEntry::WentBack) {
    ::execv(program.c_str(), argv);
    std::fprintf(stderr, "the previous version could not be started again: %s\n", std::strerror(errno));
    return 1;
  }
  if (mode == "exit") return 1;
  if (mode == "hang") {
    while (true) std::this_thread::sleep_for(std::chrono::seconds(1));
  }
  if (trial.watch) trial.watch->finished();
  signal->say_started();
  return 0;
}
