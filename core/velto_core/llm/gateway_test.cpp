#include "velto_core/llm/gateway_test_support.hpp"

#include "velto_base/testing/eventually.hpp"
#include "velto_core/llm/testing/provider_request.hpp"

#include <functional>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace velto_core::llm {
namespace {

using testing::hello;
using testing::hosted;
using testing::Mode;
using testing::ProviderServer;

// One gateway serves the whole table, so a failed call must also leave it fit for the next case.
TEST(ChatGateway, FailureModesOfBothProtocols) {
  ProviderServer s;
  ChatGateway gateway;
  struct Case {
    const char* name;
    std::function<void()> arrange;
    std::function<void(const LlmResult&)> check;
  };
  // The status is captured by value because both lambdas run long after this helper has returned;
  // the server is captured by reference. The check also wants the provider's body back unchanged
  // in the error text.
  auto http_status = [&](int status) {
    return Case{"status", [&s, status] { s.set_status(status, R"({"error":{"message":"nope"}})"); },
                [status](const LlmResult& r) {
                  ASSERT_FALSE(r);
                  EXPECT_EQ(r.error().kind, LlmError::Kind::Http);
                  EXPECT_EQ(r.error().status, status);
                  EXPECT_EQ(r.error().text, R"({"error":{"message":"nope"}})");
                }};
  };
  // Only the start of the message is compared, as the rest may hold details such as content-type
  // parameters or the parser's position.
  auto parse_starting = [](std::string prefix) {
    return [prefix](const LlmResult& r) {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().kind, LlmError::Kind::Parse);
      EXPECT_TRUE(r.error().text.starts_with(prefix)) << r.error().text;
    };
  };
  std::vector<Case> cases = {
      http_status(400), http_status(401), http_status(403), http_status(404), http_status(429), http_status(500),
      {"wrong content type", [&] { s.set(Mode::WrongContentType); }, parse_starting("expected JSON, got content-type `text/plain")},
      {"streamed", [&] { s.set(Mode::Streamed); }, parse_starting("expected JSON, got content-type `text/event-stream")},
      {"invalid json", [&] { s.set(Mode::InvalidJson); }, parse_starting("[json.exception.parse_error")},
      {"null content", [&] { s.set(Mode::NullContent); }, parse_starting("provider response had no text content")},
      {"empty text", [&] { s.set(Mode::EmptyText); },
       [](const LlmResult& r) {
         // An empty string is a valid answer, unlike the null content above, which is a parse
         // error.
         ASSERT_TRUE(r) << r.error().message();
         EXPECT_EQ(r->text, "");
       }},
      {"cut off", [&] { s.set(Mode::CutOff); },
       [](const LlmResult& r) {
         ASSERT_FALSE(r);
         EXPECT_EQ(r.error(), LlmError::truncated(5));
       }},
      {"redirect", [&] { s.set(Mode::Redirect); },
       [](const LlmResult& r) {
         ASSERT_FALSE(r);
         EXPECT_EQ(r.error(), LlmError::transport("redirect not followed (HTTP 302)"));
       }},
      {"huge with length", [&] { s.set(Mode::Huge); },
       [](const LlmResult& r) {
         ASSERT_TRUE(r) << r.error().message();
         // 2 MiB, or 2,097,152 bytes, has to arrive whole, both with a length given up front and
         // in chunks.
         EXPECT_EQ(r->text.size(), 2u * 1024 * 1024);
       }},
      {"huge chunked", [&] { s.set(Mode::HugeChunked); },
       [](const LlmResult& r) {
         ASSERT_TRUE(r) << r.error().message();
         EXPECT_EQ(r->text.size(), 2u * 1024 * 1024);
       }},
      // Nothing to use: the model's refusal and the provider's filter are said apart from an
      // answer that could not be read.
      {"refusal", [&] { s.set(Mode::Refusal); },
       [](const LlmResult& r) {
         ASSERT_FALSE(r);
         EXPECT_EQ(r.error().kind, LlmError::Kind::Refused);
       }},
      {"content filter", [&] { s.set(Mode::ContentFilter); },
       [](const LlmResult& r) {
         ASSERT_FALSE(r);
         EXPECT_EQ(r.error(), LlmError::refused("the provider's content filter stopped the answer"));
       }},
      {"a web page", [&] { s.set(Mode::Html); }, parse_starting("expected JSON, got content-type `text/html")},
      {"an empty body", [&] { s.set(Mode::EmptyBody); }, parse_starting("[json.exception.parse_error")},
      {"rate limited", [&] { s.set_rate_limited(1, "120"); },
       [](const LlmResult& r) {
         ASSERT_FALSE(r);
         EXPECT_EQ(r.error().status, 429);
         // The server is given "120" in seconds and the error holds milliseconds: 120 * 1000 =
         // 120'000.
         EXPECT_EQ(r.error().retry_after_ms, 120'000u);
       }},
  };
  for (const char* model : {"gpt-5.6-luna", "claude-sonnet-5"}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(model) + ": " + c.name);
      c.arrange();
      c.check(gateway.complete(hello(), hosted(s, model), {}));
      // Without this reset, a case that failed to arrange its own mode could pass on the mode of
      // the case before it.
      s.set(Mode::Ok);
    }
    // For both protocols only the kind is checked here; the exact wording is compared once, for
    // the OpenAI protocol, after the loop.
    s.set(Mode::NoChoices);
    auto none = gateway.complete(hello(), hosted(s, model), {});
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error().kind, LlmError::Kind::Parse);
    s.set(Mode::Ok);
  }
  s.set(Mode::NoChoices);
  EXPECT_EQ(gateway.complete(hello(), hosted(s, "gpt-4o"), {}).error(),
            LlmError::parse("provider response had no choices"));
}

TEST(ChatGateway, BodiesAboveTheCapAreRefused) {
  ProviderServer s;
  ChatGateway gateway;
  // 9 MiB is 9,437,184 bytes, well over the 2 MiB accepted in the table above. The chunked mode
  // matters because the cap has to hold even when no length announces the size.
  s.set_huge_bytes(9 * 1024 * 1024);
  for (Mode m : {Mode::Huge, Mode::HugeChunked}) {
    s.set(m);
    auto r = gateway.complete(hello(), hosted(s, "gpt-4o"), {});
    ASSERT_FALSE(r);
    // Said as such: the provider was reached and answered too much.
    EXPECT_EQ(r.error().kind, LlmError::Kind::TooLarge);
    EXPECT_TRUE(r.error().message().starts_with("llm provider's answer is too large to read: ")) << r.error().message();
  }
  // An error answer above the cap is still that error.
  s.set(Mode::Status);
  s.set_status(500, std::string(9 * 1024 * 1024, 'x'));
  auto r = gateway.complete(hello(), hosted(s, "gpt-4o"), {});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, LlmError::Kind::Http);
  EXPECT_EQ(r.error().status, 500);
}

TEST(ChatGateway, TimeoutAndCancellation) {
  ProviderServer s;
  ChatGateway gateway;
  s.set(Mode::Slow);
  // The server stays silent until it is torn down: only the call's own deadline or the cancel
  // can end these calls, however slowly the machine runs.
  s.set_delay(std::chrono::minutes(10));
  auto c = hosted(s, "gpt-4o");
  // The same 200 has to come back inside the timeout error.
  c.timeout_ms = 200;
  EXPECT_EQ(gateway.complete(hello(), c, {}).error(), LlmError::timeout(200));

  // A minute is long enough that the stop, not this deadline, ends the second call.
  c.timeout_ms = 60000;
  std::stop_source stop;
  // The stop lands once the server holds the request, so it ends a call under way.
  std::thread canceller([&stop, &s] {
    // The call that timed out was the first request the server saw, so a count of 2 means that
    // this one has arrived.
    EXPECT_TRUE(velto_base::testing::eventually([&] { return s.seen().count == 2; }));
    stop.request_stop();
  });
  auto r = gateway.complete(hello(), c, {}, stop.get_token());
  // The thread holds references to the stop source and the server, and destroying a thread that is
  // still joinable ends the program, so it is joined before the result is checked.
  canceller.join();
  EXPECT_EQ(r.error(), LlmError::transport("the call was cancelled"));
}

TEST(ChatGateway, ClientCacheKeepsEight) {
  ChatGateway gateway;
  ProviderConfig base;
  base.name = "openai";
  // No completion is requested in this test, so nothing has to listen at this address.
  base.base_url = "http://127.0.0.1:1/v1";
  std::vector<std::shared_ptr<ChatClient>> clients;
  // Nine models, m0 to m8, go into a cache of eight, so adding m8 pushes out m0, the oldest.
  for (int i = 0; i < 9; ++i) {
    base.model = "m" + std::to_string(i);
    // Holding every client keeps its address in use. A client built later can't land on the
    // address of a dropped one, which makes the pointer comparisons below reliable.
    clients.push_back(*gateway.provider_client(base, "k"));
  }
  base.model = "m8";
  EXPECT_EQ(*gateway.provider_client(base, "k"), clients[8]);
  // The key is part of what identifies a client: the same model under another key must not share
  // one.
  EXPECT_NE(*gateway.provider_client(base, "other key"), clients[8]);
  base.model = "m0";
  EXPECT_NE(*gateway.provider_client(base, "k"), clients[0]);
}

}  // namespace
}  // namespace velto_core::llm
