/*
 * Builds the cleanup backend that sends a dictation's text to the user's own server. The server's
 * key is read on the blocking pool under a watchdog, and the coroutine waits for either the key or
 * the end of the budget. The outcome decides whether the backend gets a primary provider, and the
 * same key goes into the gateway's routes. A backend is returned in both cases, so a missing
 * server or key costs the cleanup and not the dictation.
 */
#include "velto_app_lib/dictation/cleanup_backend.hpp"

#include "velto_app_lib/context/identity.hpp"
#include "velto_app_lib/machine/machine.hpp"
#include "velto_app_lib/dictation/log_target.hpp"
#include "velto_base/logging/log.hpp"
#include "velto_core/cleanup/llm_cleanup_gateway.hpp"
#include "velto_core/keystore/keystore.hpp"
#include "velto_core/llm/own_server.hpp"
#include "velto_core/watchdog/watchdog.hpp"

namespace velto_app_lib::dictation {

// The parameters taken by reference are used again after the `co_await`, so the caller must keep
// the services, the snapshot and the trace id alive until the task has finished.
velto_base::async::Task<std::shared_ptr<const velto_core::cleanup::CleanupBackend>> build_own_server_cleanup(
    DictationServices& s, const CleanupSettingsSnapshot& cleanup, const std::string& trace_id,
    std::chrono::milliseconds budget, bool markdown) {
  namespace cl = velto_core::cleanup;
  // The key store may wait on an unlock prompt for as long as the user takes: the read is
  // bounded by the cleanup budget and counts as failed past it.
  auto secrets = s.platform->secrets;
  // Three answers are kept apart: an empty optional for a read that failed, None for a store that
  // holds no key or a platform without one, and Secret for a key. None still lets the cleanup run,
  // as a server may need no key. The lambda owns its copy of `secrets`, so a read that outlasts
  // the budget does not depend on this coroutine.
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
  const bool fired = velto_core::watchdog::fired(w);
  if (!fired && std::get<0>(w)) key = *std::get<0>(w);
  std::optional<cl::ProviderConfig> primary;
  if (cleanup.own_server && key) {
    primary = cl::ProviderConfig{"own_server", cleanup.own_server->model, {cleanup.vocabulary, cleanup.custom_prompt},
                                 provider_prompt_version(markdown)};
  } else {
    // Cleanup is on; without a server or its key the outcome says it was skipped, and the log why.
    velto_base::logging::warn(kTarget, "own-server cleanup cannot run for this dictation; the text is delivered without it",
                              {{"trace_id", trace_id},
                               {"reason", !cleanup.own_server ? "no own server is configured"
                                          : fired         ? "reading the own server's key took longer than the cleanup budget"
                                                          : "the own server's key could not be read from the key store"}});
  }
  // A key that timed out or could not be read goes in as Unreadable and not as None, which would
  // claim that there is none. Plain HTTP with a key counts as accepted only when a server is set
  // and its flag is present and true.
  auto gateway = std::make_shared<cl::LlmCleanupGateway>(
      s.watch(), s.llm_gateway,
      cl::CleanupRoutes{cleanup.own_server, key.value_or(velto_core::llm::own_server_key::Unreadable{}),
                        cleanup.own_server && cleanup.own_server->plain_http_key_accepted.value_or(false)});
  co_return std::make_shared<cl::CloudCleanup>(primary, std::nullopt, true, gateway, budget);
}

}  // namespace velto_app_lib::dictation
