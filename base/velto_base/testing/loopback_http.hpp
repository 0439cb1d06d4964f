#pragma once
// For tests only: a cpp-httplib server on 127.0.0.1 at a free port, serving on its own thread
// for the object's life. Link PkgConfig::HTTPLIB into the test program that includes this.
#include <chrono>
#include <cstddef>
#include <string>
#include <thread>

#include <httplib.h>

namespace velto_base::testing {

class LoopbackHttpServer {
 public:
  // `threads`: how many requests it serves at once (0: cpp-httplib's default).
  explicit LoopbackHttpServer(std::size_t threads = 0) {
    if (threads > 0) server_.new_task_queue = [threads] { return new httplib::ThreadPool(threads); };
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ~LoopbackHttpServer() {
    server_.stop();
    thread_.join();
  }
  LoopbackHttpServer(const LoopbackHttpServer&) = delete;
  LoopbackHttpServer& operator=(const LoopbackHttpServer&) = delete;

  httplib::Server& server() { return server_; }
  int port() const { return port_; }
  std::string base_url() const { return "http://127.0.0.1:" + std::to_string(port_); }
  std::string url(const std::string& path) const { return base_url() + path; }

 private:
  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
};

}  // namespace velto_base::testing
