#pragma once
// A PulseAudio daemon of our own for one test program: a null sink and, as the default source,
// a microphone that hears the sink. Clients reach it through server(); PULSE_CLIENTCONFIG
// keeps them from spawning the user's daemon.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "velto_base/testing/tied_child.hpp"

extern char** environ;

namespace velto_platform::testing {

class PrivatePulse {
 public:
  PrivatePulse() {
    namespace fs = std::filesystem;
    char tmpl[] = "/tmp/velto-pulse-XXXXXX";
    if (::mkdtemp(tmpl) == nullptr) return;
    dir_ = tmpl;
    fs::create_directories(dir_ / "runtime");
    fs::create_directories(dir_ / "state");
    fs::permissions(dir_ / "runtime", fs::perms::owner_all);
    std::ofstream(dir_ / "client.conf") << "autospawn = no\n";
    std::ofstream(dir_ / "default.pa")
        << "load-module module-native-protocol-unix auth-anonymous=1 socket=" << (dir_ / "native").string() << "\n"
        << "load-module module-null-sink sink_name=velto_null rate=48000 channels=2 "
           "sink_properties=device.description=Velto-Null\n"
        << "load-module module-remap-source source_name=velto_mic master=velto_null.monitor "
           "source_properties=device.description=Velto-Mic\n"
        << "set-default-sink velto_null\n"
        << "set-default-source velto_mic\n";
    std::vector<std::string> env_strings;
    for (char** e = environ; *e != nullptr; ++e) {
      std::string_view v(*e);
      // No session bus: daemons of tests running side by side would fight over its name.
      if (v.starts_with("HOME=") || v.starts_with("XDG_RUNTIME_DIR=") || v.starts_with("PULSE_") ||
          v.starts_with("DBUS_") || v.starts_with("DISPLAY=")) {
        continue;
      }
      env_strings.emplace_back(v);
    }
    env_strings.push_back("HOME=" + dir_.string());
    env_strings.push_back("XDG_RUNTIME_DIR=" + (dir_ / "runtime").string());
    env_strings.push_back("PULSE_RUNTIME_PATH=" + (dir_ / "runtime").string());
    env_strings.push_back("PULSE_STATE_PATH=" + (dir_ / "state").string());
    env_strings.push_back("PULSE_CLIENTCONFIG=" + (dir_ / "client.conf").string());
    velto_base::testing::TiedChildSpec spec;
    spec.argv = {"pulseaudio", "--system=false", "-n", "-F", (dir_ / "default.pa").string(),
                 "--exit-idle-time=-1", "--daemonize=no", "--disallow-exit", "--disable-shm=yes",
                 "--log-target=file:" + (dir_ / "log").string()};
    spec.env = std::move(env_strings);
    pid_ = velto_base::testing::spawn_tied_child(spec);
    ::setenv("PULSE_CLIENTCONFIG", (dir_ / "client.conf").string().c_str(), 1);
    // Up once its socket exists; a daemon that never gets there counts as not started.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (pid_ > 0 && !fs::exists(dir_ / "native")) {
      if (std::chrono::steady_clock::now() >= end) {
        stop();
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }
  ~PrivatePulse() {
    stop();
    std::error_code ec;
    if (!dir_.empty()) std::filesystem::remove_all(dir_, ec);
  }
  PrivatePulse(const PrivatePulse&) = delete;
  PrivatePulse& operator=(const PrivatePulse&) = delete;

  bool started() const { return pid_ > 0; }
  pid_t pid() const { return pid_; }
  std::string server() const { return "unix:" + (dir_ / "native").string(); }
  // Another null sink, and a microphone "<sink>_mic" that hears only it, so that what a test
  // plays to the microphone is not the system's output. `as_default` makes it the default source.
  bool add_microphone(const std::string& sink, bool as_default = false) const {
    const std::string env = "PULSE_SERVER=" + server() + " pactl ";
    const std::string quiet = " > /dev/null";
    bool ok = std::system((env + "load-module module-null-sink sink_name=" + sink + " rate=48000 channels=1" + quiet).c_str()) == 0 &&
              std::system((env + "load-module module-remap-source source_name=" + sink + "_mic master=" + sink + ".monitor" + quiet).c_str()) == 0;
    if (ok && as_default) ok = std::system((env + "set-default-source " + sink + "_mic" + quiet).c_str()) == 0;
    return ok;
  }
  std::string log() const {
    std::ifstream in(dir_ / "log");
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }

 private:
  void stop() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
  }

  std::filesystem::path dir_;
  pid_t pid_ = -1;
};

}  // namespace velto_platform::testing
