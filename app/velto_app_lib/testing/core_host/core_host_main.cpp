// The core host for the interface's tests and its dev server:
//   velto_core_host --web-dist <folder> [--root <folder>] [--allow-origin <origin>]... [--hold <file>]... [--no-hub] [--no-update-service] [--telemetry-endpoint <loopback url>]
// Starts the program's core over a folder (a temporary one, removed at the end, unless --root
// names one, which may hold what the core is to find at start-up),
// serves the pages on 127.0.0.1 and prints one line of JSON, {"url","token","root"}, once it
// answers. It ends when its standard input closes (its parent went) or on SIGTERM/SIGINT.
#include <sodium.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "velto_app_lib/testing/core_host/core_host.hpp"
#include "velto_app_lib/testing/core_host/host_controls.hpp"
#include "velto_app_lib/testing/core_host/loopback_bridge.hpp"
#include "velto_base/json/writer.hpp"

#if !defined(VELTO_CORE_HOST_SHIM) || !defined(VELTO_PROGRAM_BRIDGE)
#error "the host serves its page bridge from VELTO_CORE_HOST_SHIM and VELTO_PROGRAM_BRIDGE"
#endif

namespace {

namespace fs = std::filesystem;
namespace host = velto_app_lib::testing::core_host;

int g_wake[2] = {-1, -1};

void on_signal(int) {
  const char c = 'q';
  (void)!::write(g_wake[1], &c, 1);
}

std::string random_token() {
  unsigned char bytes[24];
  randombytes_buf(bytes, sizeof bytes);
  std::string out;
  for (unsigned char b : bytes) out += fmt::format("{:02x}", b);
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  fs::path dist;
  fs::path root;
  std::vector<std::string> origins;
  std::vector<std::string> held;
  bool hub = true;
  bool updates = true;
  std::string telemetry;
  for (int i = 1; i < argc; i += 2) {
    const std::string flag = argv[i];
    // The flags without a value.
    if (flag == "--no-hub" || flag == "--no-update-service") {
      (flag == "--no-hub" ? hub : updates) = false;
      --i;
      continue;
    }
    if (i + 1 >= argc) break;
    if (flag == "--web-dist") dist = argv[i + 1];
    else if (flag == "--root") root = argv[i + 1];
    else if (flag == "--allow-origin") origins.emplace_back(argv[i + 1]);
    else if (flag == "--hold") held.emplace_back(argv[i + 1]);
    else if (flag == "--telemetry-endpoint") telemetry = argv[i + 1];
  }
  if (dist.empty()) {
    std::fprintf(stderr, "usage: velto_core_host --web-dist <folder> [--root <folder>] [--allow-origin <origin>]\n");
    return 2;
  }
  if (sodium_init() < 0) return 1;
  // A folder of its own goes with the host; one the caller named stays for the caller to read.
  const bool own_root = root.empty();
  if (own_root) {
    char pattern[] = "/tmp/velto-core-host-XXXXXX";
    if (!::mkdtemp(pattern)) return 1;
    root = pattern;
  }
  fs::create_directories(root / "home");
  fs::create_directories(root / "config");
  // The model cache and the assistant clients' files are the host's own, never the user's.
  ::setenv("HOME", (root / "home").c_str(), 1);
  ::setenv("XDG_CONFIG_HOME", (root / "config").c_str(), 1);
  ::setenv("XDG_CACHE_HOME", (root / "home" / ".cache").c_str(), 1);
  if (::pipe(g_wake) != 0) return 1;
  std::signal(SIGTERM, on_signal);
  std::signal(SIGINT, on_signal);
  std::signal(SIGPIPE, SIG_IGN);

  try {
    host::CoreHost core(host::HostOptions{root, true, held, hub, updates, telemetry});
    const std::string token = random_token();
    host::LoopbackBridge bridge(core, host::BridgeOptions{dist, VELTO_CORE_HOST_SHIM, VELTO_PROGRAM_BRIDGE, token,
                                                          origins, [&core](std::string_view name, std::string_view args) {
                                                            return host::run_host_control(core, name, args);
                                                          }});
    velto_base::json::Writer w;
    w.begin_object();
    w.key("url");
    w.string(bridge.url());
    w.key("token");
    w.string(token);
    w.key("root");
    w.string(root.string());
    w.end_object();
    // Logs may share the stream: the line says what it is.
    std::printf("velto-core-host-ready %s\n", std::move(w).finish().value_or("{}").c_str());
    std::fflush(stdout);
    // Until the parent closes our input or a signal asks us to end.
    pollfd fds[2] = {{STDIN_FILENO, POLLIN, 0}, {g_wake[0], POLLIN, 0}};
    for (;;) {
      if (::poll(fds, 2, -1) < 0 && errno != EINTR) break;
      if (fds[1].revents != 0) break;
      if (fds[0].revents != 0) {
        char buf[256];
        if (::read(STDIN_FILENO, buf, sizeof buf) <= 0) break;
      }
    }
    bridge.stop();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "velto_core_host: %s\n", e.what());
    return 1;
  }
  if (own_root) {
    std::error_code ec;
    fs::remove_all(root, ec);
  }
  return 0;
}
