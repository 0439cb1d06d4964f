/*
 * Checks a minisign signature over a message with libsodium and returns the signed comment. The
 * key and the signature arrive as whole minisign files wrapped in base64 once more, so each is
 * decoded, split into lines, and its binary lines decoded again. verify_minisign tests the format
 * and the key id first, then the signature over the message, then the second signature over the
 * comment, and returns the comment only when all of them pass.
 */
#include "velto_app_lib/updater/minisign.hpp"

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include <sodium.h>

namespace velto_app_lib::updater {

namespace {

std::optional<std::string> from_base64(std::string_view text) {
  // Large enough for any length: 8 characters get 9 bytes of room for at most 6 decoded ones. len
  // later cuts off the unused rest.
  std::string out(text.size() / 4 * 3 + 3, '\0');
  std::size_t len = 0;
  // Line ends inside the text are skipped. With no end pointer given, a leftover character makes
  // the call fail instead of being ignored.
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(), text.size(), "\r\n", &len,
                        nullptr, sodium_base64_VARIANT_ORIGINAL) != 0) {
    return std::nullopt;
  }
  out.resize(len);
  return out;
}

// The lines of a minisign file, without their line ends.
std::vector<std::string_view> minisign_lines(std::string_view text) {
  // The views point into text, so the decoded file must outlive them. A closing line end adds no
  // empty line: two lines that both end in a line feed give two entries, not three.
  std::vector<std::string_view> out;
  while (!text.empty()) {
    auto nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    if (line.ends_with('\r')) line.remove_suffix(1);
    out.push_back(line);
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
  }
  return out;
}

constexpr std::string_view kUntrusted = "untrusted comment:";
constexpr std::string_view kTrusted = "trusted comment: ";

}  // namespace

std::expected<VerifiedSignature, std::string> verify_minisign(std::string_view message, std::string_view public_key_base64,
                                                              std::string_view signature_base64) {
  if (sodium_init() < 0) return std::unexpected(std::string("The signature checker could not start."));
  auto key_file = from_base64(public_key_base64);
  if (!key_file) return std::unexpected(std::string("The update public key is not valid base64."));
  auto key_lines = minisign_lines(*key_file);
  if (key_lines.size() < 2 || !key_lines[0].starts_with(kUntrusted)) {
    return std::unexpected(std::string("The update public key is not a minisign public key."));
  }
  auto key = from_base64(key_lines[1]);
  // Two bytes of algorithm, eight of key id and the 32-byte key make 42. The length must be
  // settled here, since the key is later read from byte 10 through a bare pointer that carries no
  // size.
  if (!key || key->size() != 2 + 8 + crypto_sign_PUBLICKEYBYTES || key->substr(0, 2) != "Ed") {
    return std::unexpected(std::string("The update public key is not an Ed25519 minisign key."));
  }
  auto sig_file = from_base64(signature_base64);
  if (!sig_file) return std::unexpected(std::string("The update signature is not valid base64."));
  auto lines = minisign_lines(*sig_file);
  if (lines.size() < 4 || !lines[0].starts_with(kUntrusted) || !lines[2].starts_with(kTrusted)) {
    return std::unexpected(std::string("The update signature is not in the minisign format."));
  }
  auto sig = from_base64(lines[1]);
  auto global = from_base64(lines[3]);
  if (!sig || sig->size() != 2 + 8 + crypto_sign_BYTES || !global || global->size() != crypto_sign_BYTES) {
    return std::unexpected(std::string("The update signature is not in the minisign format."));
  }
  const std::string alg = sig->substr(0, 2);
  if (alg != "Ed" && alg != "ED") return std::unexpected(std::string("The update signature uses an unknown algorithm."));
  if (sig->substr(2, 8) != key->substr(2, 8)) {
    return std::unexpected(std::string("The update was signed with another key than this program trusts."));
  }
  const auto* pk = reinterpret_cast<const unsigned char*>(key->data() + 10);
  const auto* signature = reinterpret_cast<const unsigned char*>(sig->data() + 10);
  int bad = 0;
  // ED signs a 64-byte BLAKE2b digest of the message, Ed the message itself; the key line says Ed
  // in both cases.
  if (alg == "ED") {
    std::array<unsigned char, crypto_generichash_BYTES_MAX> digest{};
    crypto_generichash(digest.data(), digest.size(), reinterpret_cast<const unsigned char*>(message.data()), message.size(),
                       nullptr, 0);
    bad = crypto_sign_verify_detached(signature, digest.data(), digest.size(), pk);
  } else {
    bad = crypto_sign_verify_detached(signature, reinterpret_cast<const unsigned char*>(message.data()), message.size(), pk);
  }
  if (bad != 0) return std::unexpected(std::string("The update's signature does not match its content."));
  const std::string_view comment = lines[2].substr(kTrusted.size());
  // The second signature covers the 64 bytes of the first followed by the comment without its
  // prefix, so a comment taken from another signature does not pass.
  std::string signed_part(sig->data() + 10, crypto_sign_BYTES);
  signed_part.append(comment);
  if (crypto_sign_verify_detached(reinterpret_cast<const unsigned char*>(global->data()),
                                  reinterpret_cast<const unsigned char*>(signed_part.data()), signed_part.size(), pk) != 0) {
    return std::unexpected(std::string("The update signature's comment has been altered."));
  }
  return VerifiedSignature{std::string(comment)};
}

}  // namespace velto_app_lib::updater
