#pragma once
// The stand-in model server (velto_llama_server_standin) as the user's own server, for the
// tests whose meetings get their notes from a model.
#include "velto_core/meeting/notes/standin_test_support.hpp"

namespace velto_core::keystore {
class KeyStore;
}
namespace velto_app_lib::settings {
struct AppState;
}

namespace velto_app_lib::meeting::library::testing {

// The notes tests' stand-in, started with the stand-in's failure words ("notes-slow=500").
using StandinProcess = velto_core::meeting::notes::testing::StandinServer;

// Meeting notes go to `server` as the user's own server, its key in `keys`.
void notes_to_standin(settings::AppState& settings, velto_core::keystore::KeyStore& keys, const StandinProcess& server);

}  // namespace velto_app_lib::meeting::library::testing
