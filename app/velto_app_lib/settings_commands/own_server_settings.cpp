/*
 * Saves or removes the own server, keeping its key in the key store and its address in the
 * settings in step. Both operations take the key lock, then the settings write guard, edit a copy
 * of the configuration, change the key slot where needed and finally persist the copy. The slot's
 * earlier content is kept meanwhile, so a failed persist can undo the key change. If that undo
 * fails too, a flag in the shared state marks the key as lost until a later save or removal
 * rewrites the slot. The JSON codecs at the end read the save request.
 */
#include "velto_base/sync/mutex.hpp"
#include "velto_app_lib/settings_commands/own_server_settings.hpp"

#include <mutex>

#include "velto_app_lib/settings/app_state.hpp"
#include "velto_base/logging/log.hpp"
#include "velto_base/text/utf8.hpp"
#include "velto_core/keystore/keystore.hpp"
#include "velto_core/llm/own_server.hpp"

namespace velto_app_lib::settings_commands {
namespace {

namespace ks = velto_core::keystore;
constexpr auto kOwnSlot = ks::KeyStoreSlot::OwnServer;
constexpr std::string_view kNoKeyStore = "This computer has no key store for Velto's keys.";

// The key the slot held before this save touched it, so that a failed save can put it back.
struct KeptKey {
  // Empty when the slot held no key; putting that back means clearing the slot.
  std::optional<std::string> key;
};

// Has to succeed before the slot is changed: without the old key there would be nothing to put
// back, so a read error ends the operation with the slot untouched.
std::expected<KeptKey, std::string> keep_current(const ks::KeyStore& keys) {
  auto current = keys.keystore_get_secret(kOwnSlot);
  if (!current) return std::unexpected(current.error().message());
  return KeptKey{*current};
}

// After a failed save: the slot goes back to what it held. When even that fails the slot is
// emptied and the loss remembered, so that no call goes out with a key the settings do not name.
void put_back(settings::AppState& state, const ks::KeyStore& keys, const KeptKey& kept)
    VELTO_REQUIRES(state.own_server_key_lock) {
  auto restored = kept.key ? keys.keystore_set_secret(kOwnSlot, *kept.key) : keys.keystore_clear_secret(kOwnSlot);
  if (restored) return;
  velto_base::logging::warn("velto_app::settings",
                            "could not restore the own-server key after a failed save; its calls fail until a key is "
                            "saved again",
                            {{"err", restored.error().message()}});
  (void)keys.keystore_clear_secret(kOwnSlot);
  // Saves that rely on the stored key are refused while this is set.
  state.own_server_key_lost = true;
}

// The last step of both operations. The live configuration is replaced only after the copy has
// been persisted, so a failure leaves memory and storage on the old settings. An empty kept value
// means this operation did not touch the slot, and then neither the slot nor the lost flag is
// changed.
std::expected<void, std::string> persist_or_put_back(settings::AppState& state, const ks::KeyStore* keys,
                                                     const std::optional<KeptKey>& kept,
                                                     const velto_core::config::AppConfig& copy)
    VELTO_REQUIRES(state.own_server_key_lock) {
  // Callers hold the settings write guard.
  settings::settings_lock_held(state);
  if (auto saved = settings::settings_persist(state, copy); !saved) {
    if (kept && keys) put_back(state, *keys, *kept);
    return std::unexpected(saved.error());
  }
  // The slot was just written or cleared on purpose and the settings now agree with it, so an
  // earlier loss no longer matters.
  if (kept) state.own_server_key_lost = false;
  state.config = copy;
  return {};
}

}  // namespace

// Checks the draft as far as possible before it touches the key slot, since an early return there
// needs no undoing. After the slot has changed, the only step left that can fail is the persist,
// which puts the old key back.
std::expected<void, std::string> apply_own_server_save(settings::AppState& state, const ks::KeyStore* keys,
                                                       const OwnServerSave& draft, bool activate) {
  // Held to the end so that key and settings change as one step for others that take this lock. It
  // comes before the settings guard here and in the clear operation; taking them in a different
  // order elsewhere could deadlock.
  velto_base::sync::LockGuard key_lock(state.own_server_key_lock);
  auto guard = settings::settings_write_guard(state);
  if (!guard) return std::unexpected(guard.error());
  settings::settings_lock_held(state);
  velto_core::config::AppConfig copy = state.config;

  std::optional<std::uint32_t> tokens;
  // A size of 0 counts as not given, and a size above the maximum is lowered to it. So 0 leaves
  // tokens empty, 8192 stays 8192 if the maximum allows it, and a larger value becomes the
  // maximum.
  if (draft.context_tokens && *draft.context_tokens > 0) {
    tokens = std::min(*draft.context_tokens, velto_core::llm::kMaxContextTokens);
  }
  auto server = velto_core::llm::own_server_provider_config(velto_base::text::trim(draft.base_url),
                                                            velto_base::text::trim(draft.model), tokens);
  if (!server) return std::unexpected(server.error().message());
  const bool plain_remote = velto_core::llm::is_plain_http_to_remote(server->base_url);
  const bool accepted = draft.plain_http_key_accepted.value_or(false);
  // Consent is recorded only where it has a meaning, for plain http to a remote host; for other
  // addresses the draft's flag is dropped.
  if (plain_remote && accepted) server->plain_http_key_accepted = true;

  // Set only once the slot has been changed, which is what tells the final step whether there is a
  // key to put back.
  std::optional<KeptKey> kept;
  switch (draft.credential.kind) {
    // Saving without a key also removes the old one; otherwise it would stay in the slot and could
    // be used with the new address.
    case OwnServerCredential::Kind::None: {
      if (!keys) return std::unexpected(std::string(kNoKeyStore));
      auto current = keep_current(*keys);
      if (!current) return std::unexpected(current.error());
      if (auto cleared = keys->keystore_clear_secret(kOwnSlot); !cleared) return std::unexpected(cleared.error().message());
      kept = std::move(*current);
      break;
    }
    case OwnServerCredential::Kind::UseSaved:
      // Ties the stored key to its address: with a different base URL the user must type the key
      // again, so it cannot be sent to a server it was not entered for. The comparison uses the
      // address built from the draft, not the text as typed.
      if (!copy.own_server || copy.own_server->base_url != server->base_url) {
        return std::unexpected("Enter the API key again for this address.");
      }
      if (state.own_server_key_lost) return std::unexpected("Enter the API key again: the saved one couldn’t be read.");
      // The saved key keeps the consent it was saved with: the settings form cannot show it.
      if (copy.own_server->plain_http_key_accepted.value_or(false)) server->plain_http_key_accepted = true;
      break;
    case OwnServerCredential::Kind::Replace: {
      const std::string secret(velto_base::text::trim(draft.credential.secret));
      // A secret of blanks only is empty after trimming and is refused here, so it does not
      // overwrite a good key.
      if (secret.empty()) return std::unexpected("Enter the API key, or save without one.");
      // Checked before the slot is written, so a refusal for lack of consent leaves the earlier
      // key in place.
      if (plain_remote && !accepted) return std::unexpected(std::string(kPlainHttpKeyNeedsConsent));
      if (!keys) return std::unexpected(std::string(kNoKeyStore));
      auto current = keep_current(*keys);
      if (!current) return std::unexpected(current.error());
      if (auto stored = keys->keystore_set_secret(kOwnSlot, secret); !stored) return std::unexpected(stored.error().message());
      kept = std::move(*current);
      break;
    }
  }
  copy.own_server = *server;
  // Without activation the server is stored but the cleanup mode stays as it was.
  if (activate) copy.cleanup_mode = velto_core::config::CleanupMode::OwnServer;
  return persist_or_put_back(state, keys, kept, copy);
}

// Works like a save with an empty result: the key goes first, then the settings entry, and a
// failed persist restores the key. It succeeds as well when no own server is saved, provided the
// key store can be read and cleared.
std::expected<void, std::string> apply_own_server_clear(settings::AppState& state, const ks::KeyStore* keys) {
  velto_base::sync::LockGuard key_lock(state.own_server_key_lock);
  auto guard = settings::settings_write_guard(state);
  if (!guard) return std::unexpected(guard.error());
  settings::settings_lock_held(state);
  if (!keys) return std::unexpected(std::string(kNoKeyStore));
  velto_core::config::AppConfig copy = state.config;
  auto current = keep_current(*keys);
  if (!current) return std::unexpected(current.error());
  if (auto cleared = keys->keystore_clear_secret(kOwnSlot); !cleared) return std::unexpected(cleared.error().message());
  copy.own_server.reset();
  // A mode that points to the removed server would have nothing to call, so it falls back to Off;
  // other modes are left alone.
  if (copy.cleanup_mode == velto_core::config::CleanupMode::OwnServer) {
    copy.cleanup_mode = velto_core::config::CleanupMode::Off;
  }
  return persist_or_put_back(state, keys, std::optional<KeptKey>(std::move(*current)), copy);
}

}  // namespace velto_app_lib::settings_commands

namespace {
namespace osj = velto_base::json;
using velto_app_lib::settings_commands::OwnServerCredential;
using velto_app_lib::settings_commands::OwnServerSave;

// The context size and the consent may be absent from a request, and the save then treats them as
// not given and not granted.
constexpr auto kOwnServerSave = osj::Fields{
    osj::req("baseUrl", &OwnServerSave::base_url), osj::req("model", &OwnServerSave::model),
    osj::opt("contextTokens", &OwnServerSave::context_tokens), osj::req("credential", &OwnServerSave::credential),
    osj::opt_omit("plainHttpKeyAccepted", &OwnServerSave::plain_http_key_accepted)};
}  // namespace

VELTO_JSON_RECORD(velto_app_lib::settings_commands::OwnServerSave, "struct OwnServerSave", kOwnServerSave)

osj::Result<OwnServerCredential> osj::Codec<OwnServerCredential>::read(const osj::Value& v) {
  // Unlike the meeting-notes choice, this type has no array form.
  if (!v.is_object()) return std::unexpected(osj::invalid_type(v, "internally tagged enum OwnServerCredential"));
  const osj::Value* kind = v.find("kind");
  if (!kind) return std::unexpected(osj::missing_field("kind", v.pos()));
  if (!kind->is_string()) return std::unexpected(osj::invalid_type(*kind, "a string"));
  constexpr std::string_view kinds[] = {"none", "useSaved", "replace"};
  const std::string& name = kind->as_string();
  if (name == "none") return OwnServerCredential{OwnServerCredential::Kind::None, {}};
  if (name == "useSaved") return OwnServerCredential{OwnServerCredential::Kind::UseSaved, {}};
  // Checked before the secret is looked up, so an unknown kind is reported as such even when the
  // secret is missing too.
  if (name != "replace") return std::unexpected(osj::unknown_variant(name, kinds, kind->pos()));
  const osj::Value* secret = v.find("secret");
  if (!secret) return std::unexpected(osj::missing_field("secret", v.pos()));
  if (!secret->is_string()) return std::unexpected(osj::invalid_type(*secret, "a string"));
  // The text is taken over as sent; trimming and the check for an empty key happen in the save.
  return OwnServerCredential{OwnServerCredential::Kind::Replace, secret->as_string()};
}

// Writes the kind alone, so the output for "replace" cannot be read back: the reader insists on a
// secret.
void osj::Codec<OwnServerCredential>::write(osj::Writer& w, const OwnServerCredential& c) {
  w.begin_object();
  w.key("kind");
  w.string(c.kind == OwnServerCredential::Kind::None       ? "none"
           : c.kind == OwnServerCredential::Kind::UseSaved ? "useSaved"
                                                           : "replace");
  // The secret is never written back out.
  w.end_object();
}
