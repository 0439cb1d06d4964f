#include "velto_core/llm/endpoint_probe_test_support.hpp"

#include <gtest/gtest.h>

namespace velto_core::llm::endpoint_probe {
namespace {

using llm::testing::Mode;
using llm::testing::json_text;
using testing::input;
using testing::OwnServer;
using testing::verify_result_text;

TEST(OwnServerProbe, HappyPathAndContextSizes) {
  OwnServer s;
  s.chat.set_reply("OK");
  auto in = input(s.origin());
  in.check_structured = true;
  in.credential = credential::Replace{"sk-own"};
  // The structured check needs a JSON answer; the stand-in replies with the configured text.
  auto probe = probe_own_server(in);
  EXPECT_EQ(probe.base_url, s.origin() + "/v1");  // found only under /v1
  EXPECT_EQ(probe.models, std::vector<std::string>{"qwen"});
  EXPECT_EQ(probe.model, "qwen");
  EXPECT_EQ(probe.runtime_context_tokens, 8192u);
  EXPECT_EQ(probe.advertised_max_context_tokens, 131072u);
  EXPECT_EQ(probe.chat.state, ProbeStep::State::Ok);
  // The reply "OK" is enough for the chat check but is not JSON, so only the structured step fails
  // and the chat step stays Ok.
  EXPECT_EQ(probe.structured_output, ProbeStep::failed(ProbeFailure::StructuredOutputUnsupported));
  EXPECT_FALSE(probe.plain_http);
  EXPECT_EQ(s.last_auth, "Bearer sk-own");
  // last_auth comes from the model-list route and this value from the chat route, so together they
  // show that both requests carry the key.
  EXPECT_EQ(s.chat.seen().authorization, "Bearer sk-own");

  s.chat.set_reply(R"({"ok": true})");
  probe = probe_own_server(in);
  EXPECT_EQ(probe.structured_output.state, ProbeStep::State::Ok);
  EXPECT_EQ(s.chat.seen().body_at("/max_tokens"), "64");
  EXPECT_EQ(s.chat.seen().body_at("/response_format/json_schema/schema/additionalProperties"), "false");
  EXPECT_EQ(llm::testing::json_string_at(verify_result_text(probe.structured_output), "/state"), "ok");
  EXPECT_EQ(verify_result_text(ProbeStep::failed(ProbeFailure::ModelNotFound)),
            json_text(R"({"state": "failed", "kind": "modelNotFound"})"));
  EXPECT_EQ(verify_result_text(ProbeStep{}), json_text(R"({"state": "skipped"})"));
}

TEST(OwnServerProbe, Keys) {
  OwnServer s;
  auto in = input("http://127.0.0.1:" + s.origin().substr(s.origin().rfind(':') + 1) + "/v1", "qwen");
  in.credential = credential::UseSaved{};
  // The saved address differs from the probed one by a trailing slash and must still count as the
  // same server.
  in.saved = SavedOwnServer{in.base_url + "/", std::string("saved-key")};
  auto probe = probe_own_server(in);
  EXPECT_EQ(probe.chat.state, ProbeStep::State::Ok);
  EXPECT_EQ(s.last_auth, "Bearer saved-key");

  // Taken after the successful probe, so the equality below shows that the next three refusals
  // happen before the model list is requested.
  const int before = s.requests;
  in.saved->base_url = "http://127.0.0.1:1/v1";  // saved for another address
  EXPECT_EQ(probe_own_server(in).chat, ProbeStep::failed(ProbeFailure::Unauthorized));
  in.saved = SavedOwnServer{in.base_url, own_server_key::Unreadable{}};
  EXPECT_EQ(probe_own_server(in).chat, ProbeStep::failed(ProbeFailure::Unauthorized));
  // A replacement key of blanks counts as no key and ends as Unauthorized, like the unreadable
  // saved key above.
  in.credential = credential::Replace{"   "};
  EXPECT_EQ(probe_own_server(in).chat, ProbeStep::failed(ProbeFailure::Unauthorized));
  EXPECT_EQ(s.requests, before);

  auto bad = probe_own_server(input("ftp://x"));
  EXPECT_EQ(bad.chat, ProbeStep::failed(ProbeFailure::InvalidUrl));
  EXPECT_EQ(bad.base_url, "");

  // A key is not sent over plain http to another machine without the saved consent.
  auto remote = input("http://192.0.2.9:8080", "m");
  remote.credential = credential::Replace{"k"};
  auto refused = probe_own_server(remote);
  EXPECT_TRUE(refused.plain_http);
  EXPECT_EQ(refused.chat, ProbeStep::failed(ProbeFailure::PlainHttpKeyWithheld));
  EXPECT_EQ(verify_result_text(refused.chat), json_text(R"({"state": "failed", "kind": "plainHttpKeyWithheld"})"));
  // Loopback in each of these spellings, including an IPv4 address mapped into IPv6, is this
  // machine and needs no consent.
  for (const char* url : {"http://localhost:8080", "http://127.0.0.5:8080", "http://[::1]:8080", "http://[::ffff:127.0.0.1]:8080"}) {
    EXPECT_FALSE(is_plain_http_to_remote(*normalize_base_url(url))) << url;
  }
  EXPECT_TRUE(looks_like_model_not_found("Model does not exist"));
  EXPECT_FALSE(looks_like_model_not_found("not found"));
}

}  // namespace
}  // namespace velto_core::llm::endpoint_probe
