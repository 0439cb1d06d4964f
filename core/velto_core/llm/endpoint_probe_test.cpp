#include "velto_core/llm/endpoint_probe.hpp"

#include <gtest/gtest.h>

#include "velto_core/llm/testing/provider_servers.hpp"

namespace velto_core::llm::endpoint_probe {
namespace {

using testing::Mode;
using testing::ProviderServer;

// An own server: the chat routes of the provider stand-in plus a model list and properties.
struct OwnServer {
  ProviderServer chat;
  std::mutex mutex;
  int models_status = 200;  // under /v1/models
  int root_models_status = 404;  // under /models
  nlohmann::json models = {{"object", "list"},
                           {"data", {{{"id", "qwen"}, {"meta", {{"n_ctx", 32768}, {"n_ctx_train", 131072}}}}}}};
  nlohmann::json props = {{"model_alias", "qwen"}, {"default_generation_settings", {{"n_ctx", 8192}}}};
  std::string last_auth;
  int requests = 0;

  OwnServer() {
    auto list = [this](int status_of_path) {
      return [this, status_of_path](const httplib::Request& req, httplib::Response& res) {
        std::lock_guard lock(mutex);
        ++requests;
        last_auth = req.get_header_value("Authorization");
        const int status = status_of_path == 0 ? root_models_status : models_status;
        res.status = status;
        if (status == 200) res.set_content(velto_base::json::dump_tree(models), "application/json");
      };
    };
    chat.server().Get("/models", list(0));
    chat.server().Get("/v1/models", list(1));
    chat.server().Get("/props", [this](const httplib::Request&, httplib::Response& res) {
      std::lock_guard lock(mutex);
      res.set_content(velto_base::json::dump_tree(props), "application/json");
    });
  }
  std::string origin() const { return chat.origin(); }
};

ProbeInput input(const std::string& url, std::optional<std::string> model = std::nullopt) {
  ProbeInput in;
  in.base_url = url;
  in.model = std::move(model);
  in.gateway = std::make_shared<ChatGateway>();
  return in;
}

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
  EXPECT_EQ(probe.structured_output, ProbeStep::failed(ProbeFailure::StructuredOutputUnsupported));
  EXPECT_FALSE(probe.plain_http);
  EXPECT_EQ(s.last_auth, "Bearer sk-own");
  EXPECT_EQ(s.chat.seen().authorization, "Bearer sk-own");

  s.chat.set_reply(R"({"ok": true})");
  probe = probe_own_server(in);
  EXPECT_EQ(probe.structured_output.state, ProbeStep::State::Ok);
  EXPECT_EQ(s.chat.seen().body["max_tokens"], 64);
  EXPECT_EQ(s.chat.seen().body["response_format"]["json_schema"]["schema"]["additionalProperties"], false);
  EXPECT_EQ(verify_result_json(probe.structured_output)["state"], "ok");
  EXPECT_EQ(verify_result_json(ProbeStep::failed(ProbeFailure::ModelNotFound)),
            (nlohmann::json{{"state", "failed"}, {"kind", "modelNotFound"}}));
  EXPECT_EQ(verify_result_json(ProbeStep{}), (nlohmann::json{{"state", "skipped"}}));
}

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
  s.models = {{"data", nlohmann::json::array()}};
  for (int i = 0; i < 250; ++i) {
    s.models["data"].push_back({{"id", "m" + std::to_string(i)}, {"context_length", 1000 + i}});
  }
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

  // A model list above 1 MiB.
  s.models = {{"data", {{{"id", std::string(1100 * 1024, 'x')}}}}};
  EXPECT_EQ(probe_own_server(input(s.origin() + "/v1", "m1")).chat, ProbeStep::failed(ProbeFailure::NotOpenAiCompatible));
}

TEST(OwnServerProbe, Keys) {
  OwnServer s;
  auto in = input("http://127.0.0.1:" + s.origin().substr(s.origin().rfind(':') + 1) + "/v1", "qwen");
  in.credential = credential::UseSaved{};
  in.saved = SavedOwnServer{in.base_url + "/", std::string("saved-key")};
  auto probe = probe_own_server(in);
  EXPECT_EQ(probe.chat.state, ProbeStep::State::Ok);
  EXPECT_EQ(s.last_auth, "Bearer saved-key");

  const int before = s.requests;
  in.saved->base_url = "http://127.0.0.1:1/v1";  // saved for another address
  EXPECT_EQ(probe_own_server(in).chat, ProbeStep::failed(ProbeFailure::Unauthorized));
  in.saved = SavedOwnServer{in.base_url, own_server_key::Unreadable{}};
  EXPECT_EQ(probe_own_server(in).chat, ProbeStep::failed(ProbeFailure::Unauthorized));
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
  EXPECT_EQ(refused.chat, ProbeStep::failed(ProbeFailure::Unauthorized));
  for (const char* url : {"http://localhost:8080", "http://127.0.0.5:8080", "http://[::1]:8080", "http://[::ffff:127.0.0.1]:8080"}) {
    EXPECT_FALSE(is_plain_http_to_remote(*normalize_base_url(url))) << url;
  }
  EXPECT_TRUE(looks_like_model_not_found("Model does not exist"));
  EXPECT_FALSE(looks_like_model_not_found("not found"));
}

}  // namespace
}  // namespace velto_core::llm::endpoint_probe
