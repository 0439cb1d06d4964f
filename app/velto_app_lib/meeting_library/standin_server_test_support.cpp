/*
 * Starts a separate server program for a test, learns its port from what it prints, and points the
 * meeting notes settings at it. The constructor spawns the process and returns once the port is
 * read or the output ends. After that base_url() and key() describe a server that notes_to_standin
 * can write into the settings and the key store. The destructor ends the process, so the object
 * must outlive whatever still sends requests to it.
 */
#include "velto_app_lib/meeting_library/standin_server_test_support.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <thread>
#include <vector>

#include "velto_app_lib/settings/app_state.hpp"
#include "velto_base/sync/mutex.hpp"
#include "velto_core/config/app_config.hpp"
#include "velto_core/keystore/keystore.hpp"

extern char** environ;

namespace velto_app_lib::meeting_library::testing {

StandinProcess::StandinProcess(const std::string& mode) {
  int fds[2];
  if (::pipe(fds) != 0) {
    ADD_FAILURE() << "no pipe";
    return;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The child's stderr becomes the pipe's write end, since the line with the port is read from
  // there.
  posix_spawn_file_actions_adddup2(&actions, fds[1], 2);
  posix_spawn_file_actions_addclose(&actions, fds[0]);
  std::vector<std::string> env_text = {"LLAMA_API_KEY=" + key_, "VELTO_STANDIN_MODE=" + mode};
  // Inherited copies of the two variables are left out, because with duplicates the child could
  // pick up the wrong one.
  for (char** e = environ; *e; ++e) {
    if (std::strncmp(*e, "LLAMA_API_KEY=", 14) != 0 && std::strncmp(*e, "VELTO_STANDIN_MODE=", 19) != 0) env_text.emplace_back(*e);
  }
  // These pointers lead into env_text, which must not change again before the spawn.
  std::vector<char*> env;
  for (auto& e : env_text) env.push_back(e.data());
  env.push_back(nullptr);
  std::string exe = VELTO_STANDIN_SERVER, alias_flag = "--alias", alias = "notes-model";
  char* argv[] = {exe.data(), alias_flag.data(), alias.data(), nullptr};
  pid_t pid = 0;
  const int rc = posix_spawn(&pid, exe.c_str(), &actions, nullptr, argv, env.data());
  posix_spawn_file_actions_destroy(&actions);
  ::close(fds[1]);
  if (rc != 0) {
    ::close(fds[0]);
    ADD_FAILURE() << "could not start the stand-in server";
    return;
  }
  pid_ = pid;
  FILE* err = ::fdopen(fds[0], "r");
  char line[4096];
  constexpr std::string_view kListening = "listening on http://127.0.0.1:";
  // Blocks until a line arrives. If the child exits first, the read ends, because the parent's
  // write end is already closed, and port_ stays 0.
  while (std::fgets(line, sizeof line, err)) {
    const std::string_view l(line);
    if (const auto at = l.find(kListening); at != std::string_view::npos) {
      port_ = static_cast<std::uint16_t>(std::atoi(line + at + kListening.size()));
      break;
    }
  }
  // Its later output is drained so that it never blocks on a full pipe.
  std::thread([err] {
    std::array<char, 4096> sink{};
    while (std::fgets(sink.data(), sink.size(), err)) {
    }
    std::fclose(err);
  }).detach();
  if (port_ == 0) ADD_FAILURE() << "the stand-in server did not start listening";
}

StandinProcess::~StandinProcess() {
  // After a failed pipe or spawn pid_ is still 0, and kill with 0 would signal the test's own
  // process group.
  if (pid_ <= 0) return;
  ::kill(pid_, SIGKILL);
  int status = 0;
  ::waitpid(pid_, &status, 0);
}

std::string StandinProcess::base_url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/v1"; }

void notes_to_standin(settings::AppState& settings, velto_core::keystore::KeyStore& keys, const StandinProcess& server) {
  {
    velto_base::sync::LockGuard lock(settings.settings_lock);
    settings.config.meeting_notes_use_cleanup_provider = true;
    settings.config.cleanup_mode = velto_core::config::CleanupMode::OwnServer;
    // The model name equals the --alias value given to the process above.
    settings.config.own_server = velto_core::config::OwnServerConfig{server.base_url(), "notes-model", 16384, std::nullopt};
  }
  EXPECT_TRUE(keys.keystore_set_secret(velto_core::keystore::KeyStoreSlot::OwnServer, server.key()));
}

}  // namespace velto_app_lib::meeting_library::testing
