/*
 * Runs the HTTP client against a server on this machine and checks what comes back as a response
 * and what as an error. Each test that needs answers starts its own LoopbackServer, adds handlers
 * and then calls send, so no test depends on another's state. The last test calls the loopback
 * check directly and needs no server.
 */
#include "velto_base/http/client.hpp"

#include <mutex>
#include <set>
#include <thread>

#include <gtest/gtest.h>

#include "velto_base/testing/loopback_http.hpp"

namespace velto_base::http {
namespace {

using LoopbackServer = velto_base::testing::LoopbackHttpServer;

TEST(HttpClient, GetHeadPostAndRedirects) {
  LoopbackServer s;
  s.server().Get("/hello", [](const httplib::Request& req, httplib::Response& res) {
    res.set_header("X-Echo", req.get_header_value("X-Ask"));
    res.set_content("hello body", "text/plain");
  });
  s.server().Get("/moved", [](const httplib::Request&, httplib::Response& res) {
    // A marker on the redirect itself: it must be gone after following and present when the
    // redirect is kept.
    res.set_header("X-Hop", "first");
    res.set_redirect("/hello");
  });
  s.server().Post("/echo", [](const httplib::Request& req, httplib::Response& res) {
    res.status = 201;
    res.set_content(req.body, "text/plain");
  });

  auto get = send({.url = s.url("/hello"), .headers = {{"X-Ask", "yes"}}});
  ASSERT_TRUE(get) << get.error().message;
  EXPECT_EQ(get->status, 200);
  EXPECT_EQ(get->body, "hello body");
  // The server sends "X-Echo"; both spellings must find it, since the lookup ignores case.
  EXPECT_EQ(get->header("x-echo"), "yes");
  EXPECT_EQ(get->header("X-ECHO"), "yes");

  auto head = send({.method = "HEAD", .url = s.url("/hello")});
  ASSERT_TRUE(head);
  EXPECT_TRUE(head->body.empty());
  // The length of "hello body", announced although no body comes with a HEAD answer.
  EXPECT_EQ(head->header("content-length"), "10");

  // Followed: the headers are the final response's. Not followed: the redirect itself.
  auto followed = send({.url = s.url("/moved")});
  ASSERT_TRUE(followed);
  EXPECT_EQ(followed->status, 200);
  EXPECT_FALSE(followed->header("x-hop"));
  EXPECT_EQ(followed->effective_url, s.url("/hello"));
  auto kept = send({.url = s.url("/moved"), .follow_redirects = false});
  ASSERT_TRUE(kept);
  EXPECT_EQ(kept->status, 302);
  EXPECT_EQ(kept->header("x-hop"), "first");

  auto post = send({.method = "POST", .url = s.url("/echo"), .body = "payload"});
  ASSERT_TRUE(post);
  EXPECT_EQ(post->status, 201);
  EXPECT_EQ(post->body, "payload");

  // A 404 is an answer from the server, so send gives a response and no error.
  auto missing = send({.url = s.url("/nowhere")});
  ASSERT_TRUE(missing);
  EXPECT_EQ(missing->status, 404);
}

TEST(HttpClient, SinkReceivesAndCanStopTheBody) {
  LoopbackServer s;
  // Larger than libcurl hands over in one call, so the sink has to join several pieces.
  const std::string big(200000, 'x');
  s.server().Get("/big", [&](const httplib::Request&, httplib::Response& res) { res.set_content(big, "text/plain"); });

  std::string got;
  long seen_status = 0;
  auto all = send({.url = s.url("/big")}, [&](long status, std::string_view chunk) {
    seen_status = status;
    got.append(chunk);
    return true;
  });
  ASSERT_TRUE(all);
  // A body given to a sink is not kept in the response as well.
  EXPECT_TRUE(all->body.empty());
  EXPECT_EQ(got, big);
  EXPECT_EQ(seen_status, 200);

  // Returning false on the first piece must end in the sink's own error text, not libcurl's write
  // error.
  auto stopped = send({.url = s.url("/big")}, [](long, std::string_view) { return false; });
  ASSERT_FALSE(stopped);
  EXPECT_EQ(stopped.error().message, "the transfer was stopped by its receiver");
}

TEST(HttpClient, UnreachableServerIsAnError) {
  // The inner scope ends the server before the request is sent, leaving a port number that was
  // just in use and has lost its listener.
  int port = 0;
  {
    LoopbackServer s;
    port = s.port();
  }
  auto r = send({.url = "http://127.0.0.1:" + std::to_string(port) + "/", .connect_timeout = std::chrono::milliseconds(2000)});
  ASSERT_FALSE(r);
  EXPECT_FALSE(r.error().message.empty());
}


TEST(HttpClient, CapsDeadlinesAbortAndSharedConnections) {
  LoopbackServer s;
  // Address and port of each connection that asks /who. A new connection comes from another port,
  // so the size of the set tells how many were opened.
  std::set<std::string> peers;
  std::mutex peers_mutex;
  s.server().Get("/big", [](const httplib::Request&, httplib::Response& res) { res.set_content(std::string(5000, 'b'), "text/plain"); });
  // Chunked answers have no Content-Length, so the cap can only be met while the body arrives;
  // /big announces 5000 bytes and is refused at its headers.
  s.server().Get("/big-chunked", [](const httplib::Request&, httplib::Response& res) {
    res.set_chunked_content_provider("text/plain", [](std::size_t offset, httplib::DataSink& sink) {
      sink.write(std::string(1000, 'c').data(), 1000);
      // Offsets run 0, 1000, up to 4000; at 4000 the sum reaches 5000 and the body ends after five
      // pieces.
      if (offset + 1000 >= 5000) sink.done();
      return true;
    });
  });
  s.server().Get("/slow", [](const httplib::Request&, httplib::Response& res) {
    // Far longer than the 200 ms deadline used below, so the deadline ends that call first.
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    res.set_content("late", "text/plain");
  });
  s.server().Get("/who", [&](const httplib::Request& req, httplib::Response& res) {
    std::lock_guard lock(peers_mutex);
    peers.insert(req.remote_addr + ":" + std::to_string(req.remote_port));
    res.set_content("me", "text/plain");
  });

  s.server().Get("/big-error", [](const httplib::Request&, httplib::Response& res) {
    res.status = 500;
    res.set_chunked_content_provider("text/plain", [](std::size_t offset, httplib::DataSink& sink) {
      sink.write(std::string(1000, 'e').data(), 1000);
      if (offset + 1000 >= 5000) sink.done();
      return true;
    });
  });

  for (const char* path : {"/big", "/big-chunked"}) {
    auto capped = send({.url = s.url(path), .max_body_bytes = 4096});
    ASSERT_FALSE(capped) << path;
    EXPECT_EQ(capped.error().kind, ErrorKind::TooLarge) << path;
    EXPECT_EQ(capped.error().status, 200) << path;
    // A body of exactly the cap's size is allowed; only more than that is refused.
    EXPECT_TRUE(send({.url = s.url(path), .max_body_bytes = 5000})) << path;
  }
  // A cut error answer keeps its status and what fitted under the cap.
  auto cut = send({.url = s.url("/big-error"), .max_body_bytes = 4096});
  ASSERT_FALSE(cut);
  EXPECT_EQ(cut.error().status, 500);
  // Of the 5000 bytes sent, the first 4096 stay in the error, however libcurl divides the pieces.
  EXPECT_EQ(cut.error().body, std::string(4096, 'e'));

  // One millisecond in the past: the call fails before it connects, so it leaves no entry in
  // peers.
  auto passed = send({.url = s.url("/who"), .deadline = std::chrono::steady_clock::now() - std::chrono::milliseconds(1)});
  ASSERT_FALSE(passed);
  EXPECT_EQ(passed.error().kind, ErrorKind::Timeout);
  auto late = send({.url = s.url("/slow"), .deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(200)});
  ASSERT_FALSE(late);
  EXPECT_EQ(late.error().kind, ErrorKind::Timeout);

  // The function says stop whenever it is asked, so the call ends as Aborted instead of waiting
  // for the slow answer.
  auto aborted = send({.url = s.url("/slow"), .abort = [] { return true; }});
  ASSERT_FALSE(aborted);
  EXPECT_EQ(aborted.error().kind, ErrorKind::Aborted);

  // Calls that share a session reuse one connection.
  auto session = std::make_shared<Session>();
  for (int i = 0; i < 5; ++i) ASSERT_TRUE(send({.url = s.url("/who"), .session = session}));
  // Five calls and one entry: the later four used the connection that the first one opened.
  EXPECT_EQ(peers.size(), 1u);
}

TEST(HttpClient, LoopbackHosts) {
  const std::pair<std::string_view, bool> table[] = {
      {"localhost", true},       {"localhost.", true},     {"api.localhost", true}, {"127.0.0.1", true},
      {"127.8.9.10", true},      {"[::1]", true},          {"[::ffff:127.0.0.2]", true}, {"[::ffff:7f00:2]", true},
      {"[0:0:0:0:0:0:0:1]", true},
      {"128.0.0.1", false},      {"127.0.0", false},       {"127.0.0.1.example", false},
      {"localhost.example", false}, {"[::2]", false},      {"[::ffff:10.0.0.1]", false}, {"", false},
  };
  for (const auto& [host, loopback] : table) EXPECT_EQ(is_loopback_host(host), loopback) << host;
}

}  // namespace
}  // namespace velto_base::http
