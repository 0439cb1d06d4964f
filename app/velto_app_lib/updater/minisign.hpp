#pragma once
// Ed25519 signatures in the minisign format, checked with libsodium. The public key and the
// signature each come as base64 of their whole minisign file (the comment line included), as
// the update service and the build setting carry them.
#include <expected>
#include <string>
#include <string_view>

namespace velto_app_lib::updater {

struct VerifiedSignature {
  // The signed comment line's text after "trusted comment: ".
  std::string trusted_comment;
};

// Checks `message` against the signature and the key: the key ids must match, the signature
// must cover the message (directly or, for the prehashed form, its BLAKE2b-512 digest), and
// the global signature must cover the signature and its trusted comment.
[[nodiscard]] std::expected<VerifiedSignature, std::string> verify_minisign(std::string_view message,
                                                                          std::string_view public_key_base64,
                                                                          std::string_view signature_base64);

}  // namespace velto_app_lib::updater
