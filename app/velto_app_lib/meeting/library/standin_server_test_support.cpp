#include "velto_app_lib/meeting/library/standin_server_test_support.hpp"

#include <gtest/gtest.h>

#include "velto_app_lib/settings/app_state.hpp"
#include "velto_base/sync/mutex.hpp"
#include "velto_core/config/app_config.hpp"
#include "velto_core/keystore/keystore.hpp"

namespace velto_app_lib::meeting::library::testing {

void notes_to_standin(settings::AppState& settings, velto_core::keystore::KeyStore& keys, const StandinProcess& server) {
  {
    velto_base::sync::LockGuard lock(settings.settings_lock);
    settings.config.meeting_notes_use_cleanup_provider = true;
    settings.config.cleanup_mode = velto_core::config::CleanupMode::OwnServer;
    settings.config.own_server = velto_core::config::OwnServerConfig{server.base_url(), "notes-model", 16384, std::nullopt};
  }
  // EXPECT reports a key that could not be stored but lets the test go on.
  EXPECT_TRUE(keys.keystore_set_secret(velto_core::keystore::KeyStoreSlot::OwnServer, server.key()));
}

}  // namespace velto_app_lib::meeting::library::testing
