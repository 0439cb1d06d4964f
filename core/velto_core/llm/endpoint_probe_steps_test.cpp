#include "velto_core/llm/endpoint_probe_test_support.hpp"

#include <functional>
#include <string>

#include <gtest/gtest.h>

namespace velto_core::llm::endpoint_probe {
namespace {

using llm::testing::Mode;
using testing::input;
using testing::OwnServer;

TEST(OwnServerProbe, StopsAndSteps) {
  OwnServer s;
  // Unauthorized model list: no chat request.
  s.models_status = 401;
  s.root_models_status = 401;
  auto probe = probe_own_server(input(s.origin() + "/v1", "qwen"));
  EXPECT_EQ(probe.chat, ProbeStep::failed(ProbeFailure::Unauthorized));
  EXPECT_EQ(s.chat.seen().count, 0);

  // No list anywhere: a typed model still gets its chat check; without one, noModel.
  s.models_status = 404;
  s.root_models_status = 404;
  probe = probe_own_server(input(s.origin(), "qwen"));
  EXPECT_EQ(probe.chat.state, ProbeStep::State::Ok);
  EXPECT_TRUE(probe.models.empty());
  probe = probe_own_server(input(s.origin()));
  EXPECT_EQ(probe.chat, ProbeStep::failed(ProbeFailure::NoModel));

  // 250 models: 200 reported, the 230th still found.
  s.models_status = 200;
  s.models = R"({"data": [)";
  for (int i = 0; i < 250; ++i) {
    s.models += (i ? "," : "") + std::string(R"({"id": "m)") + std::to_string(i) + R"(", "context_length": )" +
                std::to_string(1000 + i) + "}";
  }
  s.models += "]}";
  probe = probe_own_server(input(s.origin() + "/v1", "m229"));
  EXPECT_EQ(probe.models.size(), 200u);
  EXPECT_EQ(probe.advertised_max_context_tokens, 1229u);

  struct Case {
    std::function<void()> arrange;
    ProbeStep chat;
  } cases[] = {
      {[&] { s.chat.set_status(404, R"({"error":"The model `x` was not found"})"); }, ProbeStep::failed(ProbeFailure::ModelNotFound)},
      {[&] { s.chat.set_status(404, "nothing here"); }, ProbeStep::failed(ProbeFailure::NotOpenAiCompatible)},
      {[&] { s.chat.set_status(400, R"({"code":"MODEL_NOT_FOUND"})"); }, ProbeStep::failed(ProbeFailure::ModelNotFound)},
      {[&] { s.chat.set_status(401, ""); }, ProbeStep::failed(ProbeFailure::Unauthorized)},
      {[&] { s.chat.set_status(503, ""); }, ProbeStep::failed(ProbeFailure::Unreachable)},
      {[&] { s.chat.set(Mode::EmptyText); }, ProbeStep::failed(ProbeFailure::NotOpenAiCompatible)},
      {[&] { s.chat.set(Mode::InvalidJson); }, ProbeStep::failed(ProbeFailure::NotOpenAiCompatible)},
  };
  for (const auto& c : cases) {
    c.arrange();
    probe = probe_own_server(input(s.origin() + "/v1", "m1"));
    EXPECT_EQ(probe.chat, c.chat);
    EXPECT_EQ(probe.structured_output.state, ProbeStep::State::Skipped);
    s.chat.set(Mode::Ok);
  }
  s.chat.set(Mode::CutOff);  // cut off with tokens out still answers
  EXPECT_EQ(probe_own_server(input(s.origin() + "/v1", "m1")).chat.state, ProbeStep::State::Ok);
  s.chat.set(Mode::Ok);

  // Error answers with bodies above 1 MiB are still their statuses: a 404 leads to the /v1
  // list, a 401 stops as unauthorized.
  s.error_body = std::string(1100 * 1024, 'e');
  s.root_models_status = 404;
  probe = probe_own_server(input(s.origin(), "m1"));
  EXPECT_EQ(probe.base_url, s.origin() + "/v1");
  EXPECT_EQ(probe.chat.state, ProbeStep::State::Ok);
  s.models_status = 401;
  EXPECT_EQ(probe_own_server(input(s.origin() + "/v1", "m1")).chat, ProbeStep::failed(ProbeFailure::Unauthorized));
  s.models_status = 200;
  s.error_body.clear();

  // A model list above 1 MiB: an answer too large, not a server that cannot be reached.
  s.models = R"({"data": [{"id": ")" + std::string(1100 * 1024, 'x') + R"("}]})";
  EXPECT_EQ(probe_own_server(input(s.origin() + "/v1", "m1")).chat, ProbeStep::failed(ProbeFailure::AnswerTooLarge));
}

}  // namespace
}  // namespace velto_core::llm::endpoint_probe
