/*
 * Answers a browser's HTTP requests on loopback with the built pages, and turns its POSTs into
 * calls on the core host. Starting registers the handlers, binds a free port and listens on a
 * thread of its own; library workers then run the handlers, which share the host, options, port
 * and content policy. Each request is first checked for where it is addressed and where it came
 * from, then served as a file, a JSON answer or a long-lived event stream. Stopping raises a flag
 * that the streams watch, then joins the listening thread.
 */
#include "velto_app_lib/testing/core_host/loopback_bridge.hpp"

#include <httplib.h>

#include <atomic>
#include <thread>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "velto_app_lib/context/application_context.hpp"
#include "velto_app_lib/shell/app.hpp"
#include "velto_app_lib/testing/core_host/core_host.hpp"
#include "velto_base/json/parse_tree.hpp"
#include "velto_base/json/writer.hpp"
#include "velto_base/testing/read_file.hpp"

namespace velto_app_lib::testing::core_host {

namespace fs = std::filesystem;
namespace json = velto_base::json;

namespace {

constexpr std::string_view kBridgeTag = R"(<script src="/__velto/bridge.js"></script>)";

std::string content_type(const fs::path& p) {
  const auto ext = p.extension().string();
  if (ext == ".html") return "text/html; charset=utf-8";
  if (ext == ".js") return "text/javascript; charset=utf-8";
  if (ext == ".css") return "text/css; charset=utf-8";
  if (ext == ".svg") return "image/svg+xml";
  if (ext == ".json") return "application/json";
  return "application/octet-stream";
}

// Equal in time that does not depend on where they first differ.
bool same_secret(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  unsigned char diff = 0;
  // Differences are gathered over the whole length: 'a' against 'c' leaves 2 in `diff`, and no
  // later match clears it.
  for (std::size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  return diff == 0;
}

// Success and refusal both come back as JSON under the default HTTP status, so the caller reads
// `ok`: a refusal "no host calls" becomes {"ok":false,"error":"no host calls"}.
std::string answer(const commands::Reply& reply) {
  json::Writer w;
  w.begin_object();
  w.key("ok");
  w.boolean(reply.has_value());
  if (reply) {
    w.key("value");
    // The reply is JSON text already; writing it as a string would quote it a second time.
    w.raw(*reply);
  } else {
    w.key("error");
    w.string(reply.error());
  }
  w.end_object();
  return std::move(w).finish().value_or(R"({"ok":false,"error":"The answer could not be written."})");
}

}  // namespace

struct LoopbackBridge::Server {
  CoreHost& host;
  BridgeOptions options;
  httplib::Server http;
  std::thread thread;
  std::atomic<bool> stopping{false};
  // Zero until `start` binds. It is set before the listening thread exists, so the handlers read
  // it without a lock.
  int port = 0;
  std::string csp;

  Server(CoreHost& h, BridgeOptions o) : host(h), options(std::move(o)) {}

  std::string own_origin() const { return fmt::format("http://127.0.0.1:{}", port); }

  // Addressed to this bridge by name, from an allowed origin (a page's own requests to its
  // origin may carry none), and for the calls, with the run's token.
  bool admitted(const httplib::Request& req, bool needs_token) const {
    const auto host_name = req.get_header_value("Host");
    if (host_name != fmt::format("127.0.0.1:{}", port) && host_name != fmt::format("localhost:{}", port)) return false;
    if (req.has_header("Origin")) {
      const auto origin = req.get_header_value("Origin");
      bool allowed = origin == own_origin();
      // Origins are compared whole, so scheme and port must match as well as the host.
      for (const auto& o : options.allowed_origins) allowed = allowed || origin == o;
      if (!allowed) return false;
    }
    if (!needs_token) return true;
    // A browser's EventSource cannot set headers, so the stream's token comes in the query. A
    // header that is present wins, even when empty.
    const std::string token = req.has_header("X-Velto-Token") ? req.get_header_value("X-Velto-Token") : req.get_param_value("token");
    return same_secret(token, options.token);
  }

  void refuse(httplib::Response& res) {
    res.status = 403;
    res.set_content("refused", "text/plain");
  }

  void serve_file(const httplib::Request& req, httplib::Response& res) {
    if (!admitted(req, false)) return refuse(res);
    const auto rel = served_file(req.path);
    if (!rel) return refuse(res);
    // `rel` must stay relative: joining an absolute path would replace `web_dist` instead of
    // extending it.
    const fs::path file = options.web_dist / *rel;
    std::error_code ec;
    // With the error code this does not throw; a folder or a missing file gives 404.
    if (!fs::is_regular_file(file, ec)) {
      res.status = 404;
      return;
    }
    std::string body = velto_base::testing::read_file(file);
    if (*rel == "index.html") {
      // The bridge comes before the page's own script, as the window shell's does.
      const auto at = body.find("<script");
      body.insert(at == std::string::npos ? body.find("</head>") : at, std::string(kBridgeTag) + "\n    ");
    }
    res.set_header("Content-Security-Policy", csp);
    res.set_header("Cache-Control", "no-store");
    res.set_content(body, content_type(file));
  }

  void start() {
    csp = host.app().context().config.security.csp;
    // An open event stream holds a worker for as long as it lasts, so the pool needs room for
    // streams and ordinary requests together.
    http.new_task_queue = [] { return new httplib::ThreadPool(48); };
    // Nothing here is worth compressing on loopback, and the library compresses every file and
    // reply at Brotli's highest quality when the browser or fetch offers it: most of the host's
    // time went there. The request is the library's own, not const.
    http.set_pre_routing_handler([](const httplib::Request& req, httplib::Response&) {
      const_cast<httplib::Request&>(req).headers.erase("Accept-Encoding");
      // Unhandled lets the request go on to its route.
      return httplib::Server::HandlerResponse::Unhandled;
    });
    http.Get("/__velto/bridge.js", [this](const httplib::Request& req, httplib::Response& res) {
      if (!admitted(req, false)) return refuse(res);
      res.set_header("Content-Security-Policy", csp);
      res.set_content(velto_base::testing::read_file(options.shell_shim) + "\n" + velto_base::testing::read_file(options.bridge_script), "text/javascript; charset=utf-8");
    });
    http.Post("/__velto/invoke", [this](const httplib::Request& req, httplib::Response& res) {
      if (!admitted(req, true)) return refuse(res);
      auto body = json::parse_tree(req.body);
      if (body.is_discarded() || !body.is_object() || !body.contains("cmd") || !body["cmd"].is_string()) {
        res.status = 400;
        return;
      }
      // A missing or non-text window counts as "main"; another name is refused rather than
      // replaced.
      const std::string window = body.contains("window") && body["window"].is_string() ? body["window"].get<std::string>() : "main";
      if (window != "main" && window != "overlay") return refuse(res);
      const std::string args = body.contains("args") ? velto_base::json::dump_tree(body["args"]) : "{}";
      // A page's calls are kept for the tests to read; a test's own calls say who they are.
      if (req.get_header_value("X-Velto-Caller") != "test") host.note_page_call(window, body["cmd"].get<std::string>(), args);
      res.set_content(answer(host.invoke(window, body["cmd"].get<std::string>(), args, std::chrono::minutes(2),
                                         req.get_header_value("X-Velto-Page"))),
                      "application/json");
    });
    // The path's last part, lower-case letters and underscores only, becomes the control's name;
    // an empty body becomes "{}".
    http.Post(R"(/__velto/host/([a-z_]+))", [this](const httplib::Request& req, httplib::Response& res) {
      if (!admitted(req, true)) return refuse(res);
      const commands::Reply out = options.control ? options.control(req.matches[1].str(), req.body.empty() ? "{}" : req.body)
                                                  : commands::Reply(std::unexpected(std::string("no host calls")));
      res.set_content(answer(out), "application/json");
    });
    http.Get("/__velto/events", [this](const httplib::Request& req, httplib::Response& res) {
      if (!admitted(req, true)) return refuse(res);
      res.set_header("Cache-Control", "no-store");
      const std::string page = req.get_param_value("page");
      res.set_chunked_content_provider(
          "text/event-stream",
          [this, after = host.last_event(), opened = false](std::size_t, httplib::DataSink& sink) mutable {
            if (!opened) {
              opened = true;
              // The page's bridge counts as listening only once its stream is open.
              return sink.write(": open\n\n", 8);
            }
            if (stopping.load()) {
              sink.done();
              return true;
            }
            const auto events = host.events_after(after, std::chrono::milliseconds(500));
            std::string out;
            for (const auto& e : events) {
              // The payload goes in as JSON text and must hold no raw newline, which would end the
              // data line early.
              out += fmt::format("data: {{\"seq\":{},\"event\":{},\"payload\":{}}}\n\n", e.seq, json::quoted(e.name), e.payload);
              after = e.seq;
            }
            // Writing even when nothing happened lets a closed connection show as a failed write,
            // which ends the stream.
            if (out.empty()) out = ": idle\n\n";
            return sink.write(out.data(), out.size());
          },
          [this, page](bool) { host.page_gone(page); });
    });
    // Routes are tried in the order registered, so this catch-all comes after the bridge's own GET
    // routes.
    http.Get(R"(/.*)", [this](const httplib::Request& req, httplib::Response& res) { serve_file(req, res); });
    // Binding here, before the thread starts, makes the port known when `start` returns and lets a
    // failure reach the constructor's caller.
    port = http.bind_to_any_port("127.0.0.1");
    if (port <= 0) throw std::runtime_error("the core host's bridge could not listen on 127.0.0.1");
    thread = std::thread([this] { http.listen_after_bind(); });
  }

  void stop() {
    // Only the first call does the work, so the destructor may follow an explicit stop. The flag
    // is raised before the join because the join waits for open streams to finish.
    if (stopping.exchange(true)) return;
    http.stop();
    if (thread.joinable()) thread.join();
  }
};

// The host is kept by reference and must outlive the bridge.
LoopbackBridge::LoopbackBridge(CoreHost& host, BridgeOptions options)
    : server_(std::make_unique<Server>(host, std::move(options))) {
  server_->start();
}

LoopbackBridge::~LoopbackBridge() { stop(); }

int LoopbackBridge::port() const { return server_->port; }

std::string LoopbackBridge::url() const { return server_->own_origin(); }

void LoopbackBridge::stop() { server_->stop(); }

}  // namespace velto_app_lib::testing::core_host
