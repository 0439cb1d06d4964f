// The own-server check through its command: the key it may use, what reaches the server, and
// the report it answers.
#include "velto_app_lib/settings_commands/own_server_check.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>

#include "velto_app_lib/commands/registry.hpp"
#include "velto_app_lib/machine/machine.hpp"
#include "velto_app_lib/settings/app_state.hpp"
#include "velto_app_lib/settings_commands/settings_commands.hpp"
#include "velto_app_lib/testing/fake_app.hpp"
#include "velto_base/sync/mutex.hpp"
#include "velto_base/testing/loopback_http.hpp"
#include "velto_platform/secret/fake_secret_store.hpp"

namespace velto_app_lib::settings_commands {
namespace {

namespace fs = std::filesystem;
using velto_platform::secret::FakeSecretStore;

// An OpenAI-compatible server that lists one model and answers every chat with "OK".
struct ModelServer {
  // Both handlers note the request before they answer, so the tests can check which credentials
  // arrived even when the answer is a redirect.
  ModelServer() {
    http.server().Get("/v1/models", [this](const httplib::Request& req, httplib::Response& res) {
      seen(req);
      if (auto to = redirect(); !to.empty()) return res.set_redirect(to);
      res.set_content(R"({"object":"list","data":[{"id":"tiny","object":"model"}]})", "application/json");
    });
    http.server().Post("/v1/chat/completions", [this](const httplib::Request& req, httplib::Response& res) {
      seen(req);
      res.set_content(R"({"choices":[{"index":0,"message":{"role":"assistant","content":"OK"},"finish_reason":"stop"}]})",
                      "application/json");
    });
  }
  // Stores one entry per request, with an empty string when the header is absent, so the list
  // length doubles as a request count.
  void seen(const httplib::Request& req) {
    velto_base::sync::LockGuard lock(mutex);
    auths.push_back(req.get_header_value("Authorization"));
  }
  // Returns a copy made under the lock, because the handlers append from the server's own threads
  // while a test reads.
  std::vector<std::string> requests() {
    velto_base::sync::LockGuard lock(mutex);
    return auths;
  }
  std::string redirect() {
    velto_base::sync::LockGuard lock(mutex);
    return models_redirect;
  }
  std::string url() const { return http.url("/v1"); }

  velto_base::sync::Mutex mutex;
  std::vector<std::string> auths VELTO_GUARDED_BY(mutex);
  std::string models_redirect VELTO_GUARDED_BY(mutex);  // the model list answers 302 there when set
  // Last: it stops serving before what its handlers touch goes.
  velto_base::testing::LoopbackHttpServer http;
};

// Builds an app around a configuration written to a temporary directory and runs the command
// through the registry, so argument parsing and reply writing are tested too. The order matters:
// the file must exist before the settings are loaded from it, and the fake secret store is put in
// place before the services start.
struct CheckRig {
  explicit CheckRig(const std::string& config) {
    std::ofstream(fx_.dir.path() / "config.json") << config;
    fx_.app->states().settings = settings::app_state_init(fx_.dir.path());
    fx_.app->states().machine.get()->secrets = secrets_;
    fx_.start_services();
    register_settings_commands(registry_);
  }
  // The credential and the structured flag are pasted in as raw JSON, so callers pass complete
  // JSON values. The model is left empty in each request.
  commands::Reply verify(const std::string& base_url, std::string_view credential, std::string_view structured = "false") {
    const std::string args = R"({"draft":{"baseUrl":")" + base_url + R"(","model":"","credential":)" +
                             std::string(credential) + R"(,"checkStructured":)" + std::string(structured) + "}}";
    return registry_.run(*fx_.app, "verify_own_server", *velto_base::json::parse(args));
  }

  testing::FakeApp fx_;
  std::shared_ptr<FakeSecretStore> secrets_ = std::make_shared<FakeSecretStore>();
  commands::Registry registry_;
};

// The smallest configuration with a saved own server; its key is not part of it and has to be
// planted in the secret store.
std::string saved_config(const std::string& url) {
  return R"({"version":28,"own_server":{"base_url":")" + url + R"(","model":"tiny"}})";
}

// Follows a typed key from the request to the Authorization header, then looks into the secret
// store to see that it was not kept.
TEST(OwnServerCheck, ATypedKeyIsTrimmedUsedOnlyForTheCheckAndNeverStored) {
  ModelServer server;
  CheckRig rig(R"({"version":28})");
  // Inside the raw string, \n is a JSON escape, so the parsed secret has two leading spaces and
  // ends in a space and a line break. Trimming must leave "sk-typed".
  auto reply = rig.verify(server.url(), R"({"kind":"replace","secret":"  sk-typed \n"})");
  ASSERT_TRUE(reply) << reply.error();
  // The draft names no model, yet the report says "tiny", the one the server lists. The comparison
  // stops at the latency because that number varies from run to run.
  EXPECT_TRUE(reply->starts_with(R"({"baseUrl":")" + server.url() + R"(","models":["tiny"],"model":"tiny",)"
                                 R"("runtimeContextTokens":null,"advertisedMaxContextTokens":null,"chat":{"state":"ok","latencyMs":)"))
      << *reply;
  // The structured check was not asked for, so it is reported as skipped, not as failed.
  EXPECT_TRUE(reply->ends_with(R"(},"structuredOutput":{"state":"skipped"},"plainHttp":false})")) << *reply;
  // Guards the loop below, which would pass without checking anything if no request had arrived.
  ASSERT_FALSE(server.requests().empty());
  for (const auto& auth : server.requests()) EXPECT_EQ(auth, "Bearer sk-typed");
  EXPECT_FALSE(*rig.secrets_->read({"ai.velto.app", "api_key:own_server"}));
}

// A second server counts the requests that reach it while the first one redirects its model list
// there. A count of zero shows that neither the key nor a request without it was sent on.
TEST(OwnServerCheck, ARedirectIsNeverFollowedWithTheKey) {
  ModelServer server;
  // Atomic because the handler increments it on a server thread while the test reads it.
  std::atomic<int> reached{0};
  velto_base::testing::LoopbackHttpServer elsewhere;
  elsewhere.server().Get("/v1/models", [&](const httplib::Request&, httplib::Response& res) {
    ++reached;
    res.set_content(R"({"data":[]})", "application/json");
  });
  {
    velto_base::sync::LockGuard lock(server.mutex);
    server.models_redirect = elsewhere.url("/v1/models");
  }
  CheckRig rig(R"({"version":28})");
  auto reply = rig.verify(server.url(), R"({"kind":"replace","secret":"sk-typed"})");
  // The redirect does not make the command fail; the call still answers with a report.
  ASSERT_TRUE(reply) << reply.error();
  EXPECT_EQ(reached.load(), 0);
}

// Runs useSaved against the same server with four saved states. The key may be sent only when the
// saved address is the one being checked and the key can be read; in the other cases not even a
// request without a key may go out.
TEST(OwnServerCheck, TheSavedKeyGoesOnlyToTheSavedAddress) {
  ModelServer server;
  struct Case {
    const char* name;
    // True when the configuration names the server under test as the saved one.
    bool saved_here;
    bool unreadable;
    const char* want;  // a part of the reply, or the error
  };
  const Case cases[] = {
      {"no saved server", false, false, R"("chat":{"state":"failed","kind":"unauthorized"},"structuredOutput":{"state":"skipped"})"},
      {"saved elsewhere", false, false, R"("chat":{"state":"failed","kind":"unauthorized"})"},
      {"saved here", true, false, R"("chat":{"state":"ok")"},
      {"unreadable key", true, true, "Enter the API key again: the saved one couldn\u2019t be read."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CheckRig rig(std::string(c.name) == "no saved server"
                     ? R"({"version":28})"
                     : saved_config(c.saved_here ? server.url() : "http://127.0.0.1:9/v1"));
    // The key is planted in each case, even with no saved server, so a refusal there comes from
    // the address rule and not from an empty slot.
    rig.secrets_->plant({"ai.velto.app", "api_key:own_server"}, "sk-saved", velto_platform::secret::SecretForm::Text);
    if (c.unreadable) rig.secrets_->fail(FakeSecretStore::Op::Read, "locked");
    // The server outlives the single case, so requests are counted against this starting point.
    const auto before = server.requests().size();
    auto reply = rig.verify(server.url(), R"({"kind":"useSaved"})");
    // An unreadable key comes back as a command error and the other cases as a report, so both are
    // searched as one text.
    const std::string got = reply ? *reply : reply.error();
    EXPECT_NE(got.find(c.want), std::string::npos) << got;
    const auto after = server.requests();
    if (c.saved_here && !c.unreadable) {
      ASSERT_GT(after.size(), before);
      // The last request is the one to look at, since earlier entries may stem from another case.
      EXPECT_EQ(after.back(), "Bearer sk-saved");
    } else {
      EXPECT_EQ(after.size(), before);  // nothing reached the server
    }
  }
}

// Separates two kinds of bad input: an address that cannot be used yields a normal report with
// invalidUrl, whereas a draft without a required field is refused before the check runs.
TEST(OwnServerCheck, ABadAddressIsAReportAndAMissingFieldIsRefused) {
  ModelServer server;
  CheckRig rig(R"({"version":28})");
  auto bad = rig.verify("localhost:8080/v1?x=1", R"({"kind":"none"})");
  ASSERT_TRUE(bad) << bad.error();
  EXPECT_EQ(*bad, R"({"baseUrl":"","models":[],"model":null,"runtimeContextTokens":null,"advertisedMaxContextTokens":null,)"
                  R"("chat":{"state":"failed","kind":"invalidUrl"},"structuredOutput":{"state":"skipped"},"plainHttp":false})");
  auto missing = rig.registry_.run(*rig.fx_.app, "verify_own_server",
                               *velto_base::json::parse(R"({"draft":{"baseUrl":"x","model":"","credential":{"kind":"none"}}})"));
  ASSERT_FALSE(missing);
  // The error has to name the missing field, so that a caller can tell which part of the draft was
  // left out.
  EXPECT_NE(missing.error().find("checkStructured"), std::string::npos) << missing.error();
  EXPECT_TRUE(server.requests().empty());
}

}  // namespace
}  // namespace velto_app_lib::settings_commands
