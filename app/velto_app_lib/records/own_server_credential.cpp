/*
 * Reads the own server's credential from JSON in either of two shapes, an array with the kind
 * first or an object with named members, and writes back the kind alone. Both shapes share the
 * helpers that check the kind and the secret, and both look at the secret only when the kind is
 * Replace.
 */
#include "velto_app_lib/records/own_server_credential.hpp"

#include <array>
#include <optional>

namespace velto_app_lib::records {

namespace json = velto_base::json;

namespace {

// Order matters: a name's index is cast to Kind when reading and Kind is the index when writing.
// "useSaved" sits at 1 because UseSaved is 1, so keep this list and the enum in step.
constexpr std::array<std::string_view, 3> kCredentialKinds = {"none", "useSaved", "replace"};

// Accepts a plain string that matches exactly, case included.
json::Result<OwnServerCredential::Kind> credential_kind(const json::Value& v) {
  if (!v.is_string()) return std::unexpected(json::invalid_type(v, "variant identifier"));
  for (std::size_t i = 0; i < kCredentialKinds.size(); ++i) {
    if (v.as_string() == kCredentialKinds[i]) return static_cast<OwnServerCredential::Kind>(i);
  }
  return std::unexpected(json::unknown_variant(v.as_string(), kCredentialKinds, v.pos()));
}

json::Result<std::string> secret_text(const json::Value& v) {
  if (!v.is_string()) return std::unexpected(json::invalid_type(v, "a string"));
  return v.as_string();
}

}  // namespace

json::Result<OwnServerCredential> read_own_server_credential(const json::Value& v) {
  OwnServerCredential out;
  if (v.is_array()) {
    const auto items = v.items();
    if (items.empty()) return std::unexpected(json::missing_field("kind", v.pos()));
    auto kind = credential_kind(items[0]);
    if (!kind) return std::unexpected(std::move(kind.error()));
    out.kind = *kind;
    // For the other kinds the remaining elements go unread and the secret stays empty.
    if (out.kind != OwnServerCredential::Kind::Replace) return out;
    if (items.size() < 2) return std::unexpected(json::missing_field("secret", v.pos()));
    auto secret = secret_text(items[1]);
    if (!secret) return std::unexpected(std::move(secret.error()));
    out.secret = std::move(*secret);
    return out;
  }
  if (!v.is_object()) return std::unexpected(json::invalid_type(v, "internally tagged enum OwnServerCredential"));
  std::optional<OwnServerCredential::Kind> kind;
  // Points at the first secret seen instead of copying it, since the kind may come later in the
  // object.
  const json::Value* secret = nullptr;
  bool secret_twice = false;
  json::Pos twice_at;
  for (const auto& m : v.members()) {
    if (m.key == "kind") {
      if (kind) return std::unexpected(json::duplicate_field("kind", m.key_pos));
      auto k = credential_kind(m.value);
      if (!k) return std::unexpected(std::move(k.error()));
      kind = *k;
    } else if (m.key == "secret") {
      // Held until the kind says whether it matters.
      if (secret && !secret_twice) {
        secret_twice = true;
        // Keeps the position of the second occurrence; a third does not move it.
        twice_at = m.key_pos;
      }
      if (!secret) secret = &m.value;
    }
  }
  if (!kind) return std::unexpected(json::missing_field("kind", v.pos()));
  out.kind = *kind;
  // From here the order of checks decides which refusal is given: missing secret, then wrong type,
  // then duplicate. Two secrets whose first is the number 7 are refused for the type. With kind
  // "none" even a repeated secret passes unread.
  if (out.kind != OwnServerCredential::Kind::Replace) return out;
  if (!secret) return std::unexpected(json::missing_field("secret", v.pos()));
  auto text = secret_text(*secret);
  if (!text) return std::unexpected(std::move(text.error()));
  if (secret_twice) return std::unexpected(json::duplicate_field("secret", twice_at));
  out.secret = std::move(*text);
  return out;
}

void OwnServerCredentialCodec::write(json::Writer& w, const OwnServerCredential& c) {
  // Only the kind: the key never leaves the program through a writer.
  w.begin_object();
  w.key("kind");
  w.string(kCredentialKinds[static_cast<std::size_t>(c.kind)]);
  w.end_object();
}

}  // namespace velto_app_lib::records
