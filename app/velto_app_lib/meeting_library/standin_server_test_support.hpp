#pragma once
// The stand-in model server (velto_llama_server_standin) as the user's own server, for the
// tests whose meetings get their notes from a model.
#include <cstdint>
#include <string>

namespace velto_core::keystore {
class KeyStore;
}
namespace velto_app_lib::settings {
struct AppState;
}

namespace velto_app_lib::meeting_library::testing {

// The stand-in model server on a loopback port, ended with the object.
class StandinProcess {
 public:
  // `mode`: the stand-in's failure words ("notes-slow=500").
  explicit StandinProcess(const std::string& mode = "");
  ~StandinProcess();
  StandinProcess(const StandinProcess&) = delete;
  StandinProcess& operator=(const StandinProcess&) = delete;
  std::string base_url() const;  // ends in /v1
  const std::string& key() const { return key_; }

 private:
  int pid_ = 0;
  std::uint16_t port_ = 0;
  std::string key_ = "standin-key";
};

// Meeting notes go to `server` as the user's own server, its key in `keys`.
void notes_to_standin(settings::AppState& settings, velto_core::keystore::KeyStore& keys, const StandinProcess& server);

}  // namespace velto_app_lib::meeting_library::testing
