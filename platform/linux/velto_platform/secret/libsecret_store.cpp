/*
 * Keeps secrets in the Secret Service through libsecret's blocking calls, finding an item by its
 * service and account. Storing, reading and removing pass the same two attributes over one schema,
 * so what one call writes the others find. A failed call's GError becomes the text of the returned
 * error, while an absent item is a normal result: an empty optional from a read, false from a
 * removal. The store object holds no data of its own, so separate instances see the same items.
 */
#include "velto_platform/secret/libsecret_store.hpp"

#include <libsecret/secret.h>

#include <fmt/format.h>

namespace velto_platform::secret {
namespace {

// Items are found by these two attributes; the label is only what a keyring browser shows.
const SecretSchema* schema() {
  // The entry with the null name ends the attribute list. The variadic calls below must use these
  // same names with string values, and end with a null as well.
  static const SecretSchema s = {
      "ai.velto.app.Secret",
      SECRET_SCHEMA_NONE,  // match our schema name too, so other programs' items never answer
      {
          {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
          {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
          {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
      },
      0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
  return &s;
}

// Owns the GError a libsecret call may allocate. It is declared ahead of the call, so whichever
// return is taken frees it.
struct ErrorGuard {
  GError* error = nullptr;
  ~ErrorGuard() {
    if (error) g_error_free(error);
  }
  std::string text(std::string_view what) const {
    return error && error->message ? fmt::format("{}: {}", what, error->message) : std::string(what);
  }
};

class LibsecretStore final : public SecretStore {
 public:
  std::expected<void, std::string> store(const EntryId& entry, std::string_view secret, SecretForm form) override {
    ErrorGuard err;
    const char* content_type = form == SecretForm::Text ? "text/plain" : "application/octet-stream";
    // The length is passed along, so a secret with a NUL inside is kept whole.
    SecretValue* value = secret_value_new(secret.data(), static_cast<gssize>(secret.size()), content_type);
    const auto label = fmt::format("Velto: {}", entry.account);
    const gboolean ok = secret_password_store_binary_sync(schema(), SECRET_COLLECTION_DEFAULT, label.c_str(), value,
                                                          nullptr, &err.error, "service", entry.service.c_str(),
                                                          "account", entry.account.c_str(), nullptr);
    // Our reference is still ours after the call, so it is dropped before the result is looked at
    // and both outcomes release it.
    secret_value_unref(value);
    if (!ok) return std::unexpected(err.text("the Secret Service did not store the item"));
    return {};
  }

  std::expected<std::optional<std::string>, std::string> read(const EntryId& entry) override {
    ErrorGuard err;
    SecretValue* value = secret_password_lookup_binary_sync(schema(), nullptr, &err.error, "service",
                                                            entry.service.c_str(), "account", entry.account.c_str(),
                                                            nullptr);
    // A null value can mean a failure or no such item; only the error tells them apart, so it is
    // tested first.
    if (err.error) {
      if (value) secret_value_unref(value);
      return std::unexpected(err.text("the Secret Service did not read the item"));
    }
    if (!value) return std::optional<std::string>{};
    gsize length = 0;
    const gchar* bytes = secret_value_get(value, &length);
    // The bytes belong to the value, so they are copied out before it is released.
    std::string out(bytes, length);
    secret_value_unref(value);
    return std::optional<std::string>(std::move(out));
  }

  std::expected<bool, std::string> remove(const EntryId& entry) override {
    ErrorGuard err;
    const gboolean removed = secret_password_clear_sync(schema(), nullptr, &err.error, "service", entry.service.c_str(),
                                                        "account", entry.account.c_str(), nullptr);
    // FALSE without an error means nothing matched, which is reported as false and not as a
    // failure.
    if (err.error) return std::unexpected(err.text("the Secret Service did not delete the item"));
    return removed == TRUE;
  }
};

}  // namespace

std::shared_ptr<SecretStore> libsecret_store() { return std::make_shared<LibsecretStore>(); }

}  // namespace velto_platform::secret
