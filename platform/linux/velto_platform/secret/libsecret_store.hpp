#pragma once
// The Secret Service (gnome-keyring, KWallet) through libsecret, on the session bus. Entries
// go to the default collection; every call is a blocking D-Bus round trip on the caller's thread.
#include <memory>

#include "velto_platform/secret/secret_store.hpp"

namespace velto_platform::secret {

std::shared_ptr<SecretStore> libsecret_store();

}  // namespace velto_platform::secret
