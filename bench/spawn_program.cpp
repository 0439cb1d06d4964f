/*
 * Launches a program with its XDG folders redirected under the given home and both output streams
 * sent into one pipe. The parent closes its write end after the spawn, so its own copy can't hold
 * back end of file.
 */
#include "spawn_program.hpp"

#include <spawn.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

extern char** environ;

namespace velto_bench {

SpawnedProgram spawn_program(const char* program, const std::string& home) {
  std::vector<std::string> env_text;
  for (char** e = environ; *e; ++e) {
    std::string v = *e;
    // Inherited values are dropped, not just followed by new ones, because a lookup may stop at
    // the first match.
    if (v.starts_with("XDG_DATA_HOME=") || v.starts_with("XDG_RUNTIME_DIR=") || v.starts_with("XDG_CONFIG_HOME=")) continue;
    env_text.push_back(v);
  }
  env_text.push_back("XDG_DATA_HOME=" + home + "/data");
  env_text.push_back("XDG_CONFIG_HOME=" + home + "/config");
  env_text.push_back("XDG_RUNTIME_DIR=" + home + "/run");
  std::vector<char*> envp;
  // These pointers reach into env_text, which must not change from here until the spawn.
  for (auto& v : env_text) envp.push_back(v.data());
  envp.push_back(nullptr);
  int fds[2];
  if (::pipe(fds) != 0) return {};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
  posix_spawn_file_actions_adddup2(&actions, fds[1], 2);
  posix_spawn_file_actions_addclose(&actions, fds[0]);
  const char* named = std::getenv("VELTO_BENCH_PROGRAM");
  const char* chosen = named && *named ? named : program;
  char* argv[] = {const_cast<char*>(chosen), nullptr};
  SpawnedProgram out;
  // A failed spawn still returns the open read end, which the caller must close.
  if (::posix_spawn(&out.pid, chosen, &actions, nullptr, argv, envp.data()) != 0) out.pid = 0;
  posix_spawn_file_actions_destroy(&actions);
  ::close(fds[1]);
  out.out = fds[0];
  return out;
}

}  // namespace velto_bench
