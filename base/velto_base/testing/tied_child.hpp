#pragma once
// For tests only: starts a helper program of a test (a sound daemon, an X server, a stand-in
// server) that goes with the test program. A test program that crashes or is killed would
// otherwise leave its helpers running, holding the output pipe it shared with them, and the
// test runner would wait on that pipe until its timeout instead of reporting the crash.
// The helper gets SIGKILL when the thread that started it ends, so start it on the test's own
// thread (a fixture's set-up), not on one that goes before the test is over.
#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

extern char** environ;

namespace velto_base::testing {

struct TiedChildSpec {
  // argv[0] is the program: a path, or a name looked up on PATH.
  std::vector<std::string> argv;
  // NAME=value entries; none passes on this process's environment.
  std::vector<std::string> env;
  // Descriptors the helper gets under another number: {ours, its number}.
  std::vector<std::pair<int, int>> dup2s;
  // Descriptors of ours it must not keep (a pipe's other end).
  std::vector<int> close;
};

// The program's path, as execvp would find it; empty when it is nowhere on PATH.
inline std::string find_on_path(const std::string& program) {
  if (program.find('/') != std::string::npos) return program;
  const char* path = std::getenv("PATH");
  std::string_view dirs = path ? path : "/usr/local/bin:/usr/bin:/bin";
  while (true) {
    const auto colon = dirs.find(':');
    const std::filesystem::path candidate = std::filesystem::path(std::string(dirs.substr(0, colon))) / program;
    if (::access(candidate.c_str(), X_OK) == 0) return candidate.string();
    if (colon == std::string_view::npos) return {};
    dirs.remove_prefix(colon + 1);
  }
}

// The helper's process id, or -1 when it could not start.
inline pid_t spawn_tied_child(const TiedChildSpec& spec) {
  if (spec.argv.empty()) return -1;
  const std::string program = find_on_path(spec.argv.front());
  if (program.empty()) return -1;
  // Everything the child needs is made here: after fork it may only make system calls.
  std::vector<std::string> argv_text = spec.argv, env_text = spec.env;
  std::vector<char*> argv, env;
  for (auto& a : argv_text) argv.push_back(a.data());
  argv.push_back(nullptr);
  for (auto& e : env_text) env.push_back(e.data());
  env.push_back(nullptr);
  char* const* envp = spec.env.empty() ? environ : env.data();
  const pid_t parent = ::getpid();
  const pid_t pid = ::fork();
  if (pid != 0) return pid;
  ::prctl(PR_SET_PDEATHSIG, SIGKILL);
  // The test program may already have gone between fork and prctl.
  if (::getppid() != parent) ::_exit(127);
  for (const auto& [ours, theirs] : spec.dup2s) {
    if (::dup2(ours, theirs) < 0) ::_exit(127);
  }
  for (const int fd : spec.close) ::close(fd);
  ::execve(program.c_str(), argv.data(), envp);
  ::_exit(127);
}

}  // namespace velto_base::testing
