#pragma once
// For the Wayland journey tests and benchmark only: the program itself (velto_app) started in a
// desktop of the harness's with the profile of a user who has set up (telemetry off: it would
// reach beyond this machine), the tiny speech models from a hub on loopback and a private
// PulseAudio daemon as its microphone; its output is gathered in a file that the caller reads.
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "velto_core/config/app_config.hpp"
#include "velto_core/history/disk_store.hpp"
#include "velto_core/history/trace_store.hpp"
#include "velto_platform/testing/private_wayland.hpp"

namespace velto_app_lib::dictation::wayland {

namespace fs = std::filesystem;
namespace wl = velto_platform::testing;
using namespace std::chrono_literals;
using wl::eventually;

inline std::string read_all(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

inline std::size_t count_of(const std::string& text, std::string_view what) {
  std::size_t n = 0;
  for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) ++n;
  return n;
}

// The program at `path` with a profile of a user who has set up, started in the session, its
// microphone the PulseAudio server `pulse`, its models from the hub at `hub`.
class Program {
 public:
  Program(const wl::PrivateWayland& session, std::string path, std::string hub, std::string pulse)
      : session_(session), path_(std::move(path)), env_(env(hub, pulse)), log_(session.root() / "velto.log") {
    const fs::path data = session.home() / ".local/share/ai.velto.app";
    fs::create_directories(data);
    std::ofstream(data / "config.json") << "{\"version\":" << velto_core::config::kSchemaVersion
                                        << ",\"setup_step\":null,\"telemetry_enabled\":false,"
                                           "\"launch_at_login\":false}\n";
    history_ = data / "history.redb";
    process_ = session.start({path_}, env_, log_);
  }
  // What the program and its actions get: the sanitizer tree's settings where it is one (the
  // desktop libraries' own allocations at exit, the type check WebKit's script engine defeats).
  static std::vector<std::string> env(const std::string& hub, const std::string& pulse) {
    std::vector<std::string> out{"HF_ENDPOINT=" + hub, "PULSE_SERVER=" + pulse, "ASAN_OPTIONS=detect_leaks=0"};
#ifdef VELTO_UBSAN_SUPPRESSIONS
    out.push_back(std::string("UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1:suppressions=") + VELTO_UBSAN_SUPPRESSIONS);
#endif
    return out;
  }
  std::string output() const { return read_all(log_); }
  std::size_t count(std::string_view what) const { return count_of(output(), what); }
  bool wait_for(std::string_view what, std::size_t n, std::chrono::milliseconds bound) const {
    return eventually([&] { return count(what) >= n; }, bound);
  }
  bool running() { return process_->running(); }
  // The newest dictation's delivered text, as the history keeps it.
  std::optional<velto_core::history::HistoryEntry> newest() const {
    auto store = velto_core::history::open_trace_store(history_);
    if (!store) return std::nullopt;
    auto recent = store->get()->recent(1);
    if (!recent || recent->empty()) return std::nullopt;
    return recent->front();
  }
  // Runs the command-line action as the desktop's shortcut settings would.
  bool action(const std::vector<std::string>& args) const {
    std::vector<std::string> argv{path_};
    argv.insert(argv.end(), args.begin(), args.end());
    auto p = session_.start(argv, env_, session_.root() / "actions.log");
    const auto status = p->wait(30s);
    return status && *status == 0;
  }

 private:
  const wl::PrivateWayland& session_;
  const std::string path_;
  const std::vector<std::string> env_;
  fs::path log_, history_;
  std::unique_ptr<wl::SessionProgram> process_;
};

}  // namespace velto_app_lib::dictation::wayland
