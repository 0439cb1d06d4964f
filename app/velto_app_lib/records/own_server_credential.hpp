#pragma once
// What the own-server commands do about the server's key: keep the stored one, use none, or
// use the one the user just typed. The typed key stays in memory only: no error text, log
// line or reply carries it.
#include <cstdint>
#include <string>

#include "velto_base/json/codec.hpp"

namespace velto_app_lib::records {

struct OwnServerCredential {
  enum class Kind : std::uint8_t { None, UseSaved, Replace };
  Kind kind = Kind::None;
  std::string secret;  // Replace only
};

[[nodiscard]] velto_base::json::Result<OwnServerCredential> read_own_server_credential(const velto_base::json::Value& v);

// The member codec for argument records; it is never written back.
struct OwnServerCredentialCodec {
  [[nodiscard]] static velto_base::json::Result<OwnServerCredential> read(const velto_base::json::Value& v) {
    return read_own_server_credential(v);
  }
  static void write(velto_base::json::Writer& w, const OwnServerCredential& c);
};

}  // namespace velto_app_lib::records
