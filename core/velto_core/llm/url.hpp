#pragma once
// The part of the WHATWG URL Standard's basic parser (no base URL) that the own-server checks
// need: scheme, user info, host (domain names through IDNA, the IPv4 number forms, bracketed
// IPv6), port with default ports dropped, path, and a query or fragment that is present even
// when empty.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace velto_core::llm::url {

struct Host {
  enum class Kind : std::uint8_t { Domain, Ipv4, Ipv6, Opaque, Empty };
  Kind kind = Kind::Empty;
  std::string domain;  // Domain (ASCII, lower case) and Opaque hosts
  std::uint32_t ipv4 = 0;
  std::array<std::uint16_t, 8> ipv6{};

  // The host as a URL writes it: dotted IPv4, "[...]" compressed IPv6, or the text.
  std::string serialize() const;
};

struct Url {
  std::string scheme;  // lower case
  std::string username;
  std::string password;
  std::optional<Host> host;
  std::optional<std::uint16_t> port;  // none for the scheme's default
  std::string path;
  std::optional<std::string> query;     // without "?"
  std::optional<std::string> fragment;  // without "#"

  bool special() const;
  // scheme "://" host [":" port]; empty when the URL has no host.
  std::string origin() const;
};

// None when the text is not a URL.
std::optional<Url> parse(std::string_view input);

// The IPv6 address in its compressed text form without brackets.
std::string ipv6_text(const std::array<std::uint16_t, 8>& pieces);

}  // namespace velto_core::llm::url
