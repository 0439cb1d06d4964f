#pragma once
// The core host's bridge for pages in a browser: on 127.0.0.1 only, the built pages with the
// program's content policy and the program's own page bridge at /__velto/bridge.js (behind a
// stand-in for the window shell), a page's calls as POSTs to /__velto/invoke, the events as a
// server-sent stream at /__velto/events, and the tests' own calls at /__velto/host/<name>.
// Every call and the stream carry the run's token (a header, or the stream's query), a request
// from another origin than the allowed ones is refused, and so is one addressed to another
// host name: nothing else on the machine can drive the core.
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velto_app_lib::testing::core_host {

class CoreHost;

// A test's call: its name and JSON arguments, answered with JSON text or a sentence.
using HostControl = std::function<std::expected<std::string, std::string>(std::string_view name, std::string_view args_json)>;

struct BridgeOptions {
  std::filesystem::path web_dist;
  // The page's bridge is the host's stand-in for the window shell followed by the program's own
  // bridge, both read afresh for each page.
  std::filesystem::path shell_shim;
  std::filesystem::path bridge_script;
  std::string token;
  // Origins besides the bridge's own that may call (the dev server's).
  std::vector<std::string> allowed_origins;
  HostControl control;
};

// The file of the built pages that a request's path names ("/" is the index page), relative to
// their folder; none for a path that would leave it ("..", or a second leading slash that would
// make it absolute).
inline std::optional<std::filesystem::path> served_file(std::string_view request_path) {
  while (request_path.starts_with('/')) request_path.remove_prefix(1);
  if (request_path.empty()) return std::filesystem::path("index.html");
  const auto rel = std::filesystem::path(request_path).lexically_normal();
  if (rel.empty() || rel.has_root_path()) return std::nullopt;
  for (const auto& part : rel) {
    if (part == "..") return std::nullopt;
  }
  return rel;
}

class LoopbackBridge {
 public:
  LoopbackBridge(CoreHost& host, BridgeOptions options);
  ~LoopbackBridge();
  LoopbackBridge(const LoopbackBridge&) = delete;
  LoopbackBridge& operator=(const LoopbackBridge&) = delete;

  int port() const;
  std::string url() const;
  // Ends the streams and stops serving.
  void stop();

 private:
  struct Server;
  std::unique_ptr<Server> server_;
};

}  // namespace velto_app_lib::testing::core_host
