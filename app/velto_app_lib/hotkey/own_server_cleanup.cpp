/*
 * Reads the key for a user-configured cleanup server on a blocking worker and builds a cleanup
 * backend around the outcome. A watchdog limits the read to the same budget that the backend then
 * receives. After a late or failed read the caller still gets a backend, only without a primary
 * provider.
 */
#include "velto_app_lib/hotkey/cleanup_backend.hpp"

#include "velto_app_lib/context/identity.hpp"
#include "velto_app_lib/hotkey/dictation_platform.hpp"
#include "velto_core/cleanup/llm_cleanup_gateway.hpp"
#include "velto_core/keystore/keystore.hpp"
#include "velto_core/llm/own_server.hpp"
#include "velto_core/watchdog/watchdog.hpp"

namespace velto_app_lib::hotkey {

velto_base::async::Task<std::shared_ptr<const velto_core::cleanup::CleanupBackend>> build_own_server_cleanup(
    DictationServices& s, const CleanupSettingsSnapshot& cleanup, const std::string& trace_id,
    std::chrono::milliseconds budget) {
  namespace cl = velto_core::cleanup;
  // The key store may wait on an unlock prompt for as long as the user takes: the read is
  // bounded by the cleanup budget and counts as failed past it.
  auto secrets = s.platform->secrets;
  // Three results can leave this job: a stored secret, None when there is no secret store or the
  // slot is empty, and nullopt when the read failed. None is a usable answer, whereas nullopt
  // counts as a failure below.
  auto job = s.runtime->spawn_blocking([secrets]() -> std::optional<velto_core::llm::OwnServerKey> {
    if (!secrets) return velto_core::llm::OwnServerKey{velto_core::llm::own_server_key::None{}};
    auto store = velto_core::keystore::keystore_over(context::kIdentifier, secrets);
    auto key = store->keystore_get_secret(velto_core::keystore::KeyStoreSlot::OwnServer);
    if (!key) return std::nullopt;
    if (!*key) return velto_core::llm::OwnServerKey{velto_core::llm::own_server_key::None{}};
    return velto_core::llm::OwnServerKey{velto_core::llm::own_server_key::Secret{**key}};
  });
  auto watched = velto_core::watchdog::watch_blocking<std::optional<velto_core::llm::OwnServerKey>>(
      s.watch(), velto_core::watchdog::WatchedStage::Cleanup, budget, trace_id, s.reap_count, std::move(job));
  auto w = co_await std::move(watched);
  std::optional<velto_core::llm::OwnServerKey> key;
  // A fired watch and a nullopt from the job both leave `key` empty, so a late answer and a failed
  // read are treated alike.
  if (!velto_core::watchdog::fired(w) && std::get<0>(w)) key = *std::get<0>(w);
  std::optional<cl::ProviderConfig> primary;
  if (cleanup.own_server && key) {
    primary = cl::ProviderConfig{"own_server", cleanup.own_server->model,
                                 {cleanup.vocabulary, cleanup.custom_prompt}, cl::PromptVersion::CleanupV4};
  }
  // An empty `key` is passed on as Unreadable rather than None, which keeps a failed read distinct
  // from a server that has no key stored.
  auto gateway = std::make_shared<cl::LlmCleanupGateway>(
      s.watch(), s.llm_gateway,
      cl::CleanupRoutes{cleanup.own_server, key.value_or(velto_core::llm::own_server_key::Unreadable{})});
  co_return std::make_shared<cl::CloudCleanup>(primary, std::nullopt, primary.has_value(), gateway, budget);
}

}  // namespace velto_app_lib::hotkey
