// The one meeting-notes route, over the key store of a fake credential store: only a store that
// answers "no key" refuses the hosted provider; one that cannot be read, or none at all, is no
// refusal, and the settings' status and view say the same.
#include "velto_app_lib/settings/notes_route.hpp"

#include <gtest/gtest.h>

#include "velto_app_lib/settings/app_state.hpp"
#include "velto_app_lib/settings/notes_model.hpp"
#include "velto_app_lib/settings_commands/settings_view.hpp"
#include "velto_app_lib/testing/fake_app.hpp"
#include "velto_base/sync/mutex.hpp"
#include "velto_core/keystore/keystore.hpp"
#include "velto_platform/secret/fake_secret_store.hpp"

namespace velto_app_lib::settings {
namespace {

namespace cfg = velto_core::config;
using RouteKind = NotesProviderRoute::Kind;
using velto_platform::secret::FakeSecretStore;

// Takes one cloud config through each answer the key store can give, checks that the settings
// status and view agree, then runs a table over the other modes.
TEST(NotesRoute, OnlyANoKeyAnswerRefusesTheCloud) {
  auto secrets = std::make_shared<FakeSecretStore>();
  auto keys = velto_core::keystore::keystore_over("ai.velto.app", secrets);
  cfg::AppConfig c;
  c.meeting_notes_use_cleanup_provider = true;
  c.cleanup_mode = cfg::CleanupMode::Cloud;
  c.cleanup_primary_provider = cfg::CloudProvider::Anthropic;
  c.cleanup_primary_model = "claude";

  // The fields are kind, provider, base_url, model, context_tokens and refusal, in that order. The
  // refused route keeps Anthropic but has no model and 0 tokens, because those are filled in only
  // after the key check passes.
  const NotesProviderRoute cloud{RouteKind::Cloud, cfg::CloudProvider::Anthropic, {}, "claude", kDefaultHostedContextTokens};
  const NotesProviderRoute no_key{RouteKind::Refused, cfg::CloudProvider::Anthropic, {}, {}, 0, NotesRouteRefusal::HostedKeyMissing};
  EXPECT_EQ(meeting_notes_route(c, keys.get()), no_key);
  // The entry has to sit under the service name given to keystore_over and the slot's own name, or
  // the lookup would still answer "no key".
  secrets->plant({"ai.velto.app", "api_key:anthropic"}, "sk-a", velto_platform::secret::SecretForm::Text);
  EXPECT_EQ(meeting_notes_route(c, keys.get()), cloud);
  secrets->fail(FakeSecretStore::Op::Read, "the keyring is locked");
  EXPECT_EQ(meeting_notes_route(c, keys.get()), cloud) << "a store that cannot be read refuses nothing";
  // The cast names the key-store overload outright; a null store takes the same "cannot say" path
  // as the failed read.
  EXPECT_EQ(meeting_notes_route(c, static_cast<const velto_core::keystore::KeyStore*>(nullptr)), cloud);

  // What the settings say of that unreadable store: a remote route, shown as the cloud.
  testing::FakeApp fx;
  // notes_model_status reads the live settings of the app, so the config has to be placed there,
  // under the lock.
  fx.app->states().settings = app_state_init(fx.dir.path() / "data");
  {
    velto_base::sync::LockGuard lock(fx.app->states().settings->settings_lock);
    fx.app->states().settings->config = c;
  }
  // The 32 GiB plays no part in the result: a cloud route answers before memory is looked at.
  EXPECT_EQ(notes_model_status(*fx.app, *keys, 32ull << 30), (NotesModelStatus{NotesModelKind::Remote, "anthropic"}));
  EXPECT_EQ(settings_commands::view_notes_route(c, settings_commands::read_key_flags(keys.get())), settings_commands::NotesRouteKind::Cloud);

  // A size given in the settings replaces the default of 16384.
  c.cleanup_primary_context_tokens = 8192;
  EXPECT_EQ(meeting_notes_route(c, keys.get()).context_tokens, 8192u);
  // Each row sets the three values that choose a route and gives the whole route expected; {} is
  // the default route, kind None. The first row shows that the switch being off outweighs Cloud
  // mode. OpenAi in the other rows is just the field's default, since only Cloud mode sets the
  // provider.
  const struct {
    bool use_cleanup;
    cfg::CleanupMode mode;
    std::optional<cfg::OwnServerConfig> server;
    NotesProviderRoute want;
  } cases[] = {
      {false, cfg::CleanupMode::Cloud, std::nullopt, {}},
      {true, cfg::CleanupMode::Local, std::nullopt, {}},
      {true, cfg::CleanupMode::Off, std::nullopt, {}},
      {true, cfg::CleanupMode::OwnServer, cfg::OwnServerConfig{"http://127.0.0.1:8080/v1", "m", 4096},
       {RouteKind::OwnServer, cfg::CloudProvider::OpenAi, "http://127.0.0.1:8080/v1", "m", 4096}},
      {true, cfg::CleanupMode::OwnServer, cfg::OwnServerConfig{"http://127.0.0.1:8080/v1", "m", std::nullopt},
       {RouteKind::Refused, cfg::CloudProvider::OpenAi, {}, {}, 0, NotesRouteRefusal::OwnServerContextUnknown}},
      {true, cfg::CleanupMode::OwnServer, std::nullopt,
       {RouteKind::Refused, cfg::CloudProvider::OpenAi, {}, {}, 0, NotesRouteRefusal::OwnServerContextUnknown}},
  };
  // The config keeps its Anthropic provider, model and 8192 tokens throughout, so comparing whole
  // routes also shows that none of them leak into a route that is not cloud.
  for (const auto& k : cases) {
    c.meeting_notes_use_cleanup_provider = k.use_cleanup;
    c.cleanup_mode = k.mode;
    c.own_server = k.server;
    EXPECT_EQ(meeting_notes_route(c, keys.get()), k.want) << static_cast<int>(k.mode);
  }
  EXPECT_EQ(notes_route_refusal_code(NotesRouteRefusal::OwnServerContextUnknown), "own_server_context_unknown");
}

}  // namespace
}  // namespace velto_app_lib::settings
