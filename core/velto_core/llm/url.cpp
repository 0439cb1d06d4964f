#include "velto_core/llm/url.hpp"

#include <algorithm>
#include <cstdlib>
#include <vector>

#include <fmt/format.h>
#include <idn2.h>

#include "velto_base/text/utf8.hpp"

namespace velto_core::llm::url {
namespace {

// These helpers compare ASCII ranges directly, so the locale has no influence and bytes above 0x7f
// match nothing.
bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_hex(char c) { return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }
// The caller must have checked is_hex. 'F' becomes 'f' - 'a' + 10 = 15.
int hex_value(char c) {
  if (is_digit(c)) return c - '0';
  return lower(c) - 'a' + 10;
}

std::optional<std::uint16_t> default_port(std::string_view scheme) {
  if (scheme == "http" || scheme == "ws") return 80;
  if (scheme == "https" || scheme == "wss") return 443;
  if (scheme == "ftp") return 21;
  return std::nullopt;
}

// The answer steers much of parse(): whether a backslash counts as a slash, whether a host is
// required, and whether the host is read as a domain or IPv4 address.
bool special_scheme(std::string_view scheme) {
  return scheme == "http" || scheme == "https" || scheme == "ws" || scheme == "wss" || scheme == "ftp" ||
         scheme == "file";
}

// Bytes that the path, query and user info percent-encode (C0 controls and non-ASCII always).
bool in_encode_set(unsigned char c, std::string_view extra) {
  return c < 0x20 || c >= 0x7f || extra.find(static_cast<char>(c)) != std::string_view::npos;
}

// "a b" becomes "a%20b" when the set has a space. The percent sign is in none of the sets below,
// so escapes already present are kept and not encoded twice.
std::string percent_encode(std::string_view text, std::string_view extra) {
  std::string out;
  for (unsigned char c : text) {
    if (in_encode_set(c, extra)) {
      out += fmt::format("%{:02X}", c);
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

// Decodes one layer: "%41" gives "A" and "%2541" gives "%41". A percent sign without two hex
// digits after it is copied as it is.
std::string percent_decode(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size() && is_hex(text[i + 1]) && is_hex(text[i + 2])) {
      out += static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2]));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

constexpr std::string_view kQuerySet = " \"#<>";
// Special schemes also encode the apostrophe: "?q='a'" is stored as "q=%27a%27".
constexpr std::string_view kSpecialQuerySet = " \"#<>'";
constexpr std::string_view kPathSet = " \"#<>?`{}";
// Includes the separators ':', '@' and '/', so a stored name or password cannot be mistaken for
// the structure around it.
constexpr std::string_view kUserinfoSet = " \"#<>?`{}/:;=@[\\]^|";
constexpr std::string_view kFragmentSet = " \"<>`";

bool forbidden_host_char(unsigned char c) {
  return c == 0 || c == '\t' || c == '\n' || c == '\r' || c == ' ' || c == '#' || c == '/' || c == ':' || c == '<' ||
         c == '>' || c == '?' || c == '@' || c == '[' || c == '\\' || c == ']' || c == '^' || c == '|';
}

bool forbidden_domain_char(unsigned char c) {
  // The percent sign is refused here because domains are checked after decoding. Opaque hosts keep
  // their escapes and use the looser test above.
  return forbidden_host_char(c) || c <= 0x1f || c == '%' || c == 0x7f;
}

// Fills eight 16-bit pieces from the left and remembers in compress where "::" stood; the pieces
// after it are moved to the end at the close. For "fe80::1" the loop leaves fe80 in piece 0 and 1
// in piece 2, with compress = 2 and piece = 3, and the final step moves the 1 to piece 7.
std::optional<std::array<std::uint16_t, 8>> parse_ipv6(std::string_view in) {
  std::array<std::uint16_t, 8> address{};
  int piece = 0;
  std::optional<int> compress;
  std::size_t p = 0;
  // Reading past the end yields a zero character, so looking ahead needs no bounds check of its
  // own.
  auto at = [&](std::size_t i) -> char { return i < in.size() ? in[i] : '\0'; };
  if (at(p) == ':') {
    if (at(p + 1) != ':') return std::nullopt;
    p += 2;
    compress = ++piece;
  }
  while (p < in.size()) {
    if (piece == 8) return std::nullopt;
    if (at(p) == ':') {
      // A second "::" would leave the length of both gaps open.
      if (compress) return std::nullopt;
      ++p;
      compress = ++piece;
      continue;
    }
    int value = 0;
    int length = 0;
    // At most four digits are taken. A fifth stays unread and is refused below, being neither a
    // colon nor the end.
    while (length < 4 && p < in.size() && is_hex(at(p))) {
      value = value * 16 + hex_value(at(p));
      ++p;
      ++length;
    }
    if (at(p) == '.') {
      if (length == 0) return std::nullopt;
      // The digits were read as hex but belong to a dotted IPv4 tail, so they are read again as
      // decimal. The tail fills two pieces, hence the limit of 6 on the next line.
      p -= static_cast<std::size_t>(length);
      if (piece > 6) return std::nullopt;
      int numbers_seen = 0;
      while (p < in.size()) {
        std::optional<int> ipv4_piece;
        if (numbers_seen > 0) {
          if (at(p) == '.' && numbers_seen < 4) {
            ++p;
          } else {
            return std::nullopt;
          }
        }
        if (!is_digit(at(p))) return std::nullopt;
        while (is_digit(at(p))) {
          const int number = at(p) - '0';
          if (!ipv4_piece) {
            ipv4_piece = number;
          } else if (*ipv4_piece == 0) {
            // A leading zero such as "01" is refused.
            return std::nullopt;
          } else {
            ipv4_piece = *ipv4_piece * 10 + number;
          }
          if (*ipv4_piece > 255) return std::nullopt;
          ++p;
        }
        // Two decimal numbers share a piece: 192 and 0 give 192 * 256 + 0 = 0xc000.
        address[static_cast<std::size_t>(piece)] =
            static_cast<std::uint16_t>(address[static_cast<std::size_t>(piece)] * 0x100 + *ipv4_piece);
        ++numbers_seen;
        if (numbers_seen == 2 || numbers_seen == 4) ++piece;
      }
      if (numbers_seen != 4) return std::nullopt;
      break;
    }
    if (at(p) == ':') {
      ++p;
      // One colon at the end is refused; in "1::" the second colon is still to come, so that
      // passes.
      if (p >= in.size()) return std::nullopt;
    } else if (p < in.size()) {
      return std::nullopt;
    }
    address[static_cast<std::size_t>(piece)] = static_cast<std::uint16_t>(value);
    ++piece;
  }
  if (compress) {
    // The number of pieces after the gap. They are swapped to the end from the last one backwards,
    // leaving zeros in the gap.
    int swaps = piece - *compress;
    piece = 7;
    while (piece != 0 && swaps > 0) {
      std::swap(address[static_cast<std::size_t>(piece)], address[static_cast<std::size_t>(*compress + swaps - 1)]);
      --piece;
      --swaps;
    }
  } else if (piece != 8) {
    return std::nullopt;
  }
  return address;
}

// One part of an IPv4 address in any of its number forms; none when it is not a number.
std::optional<std::uint64_t> parse_ipv4_number(std::string_view in) {
  if (in.empty()) return std::nullopt;
  // The prefix picks the base: "16", "0x10" and "020" are all 16. "08" is refused because 8 is no
  // octal digit, and a bare "0x" counts as 0.
  int radix = 10;
  if (in.size() >= 2 && in[0] == '0' && (in[1] == 'x' || in[1] == 'X')) {
    radix = 16;
    in.remove_prefix(2);
  } else if (in.size() >= 2 && in[0] == '0') {
    radix = 8;
    in.remove_prefix(1);
  }
  if (in.empty()) return 0;
  std::uint64_t value = 0;
  for (char c : in) {
    int digit = 0;
    if (radix == 16 && is_hex(c)) {
      digit = hex_value(c);
    } else if (radix == 10 && is_digit(c)) {
      digit = c - '0';
    } else if (radix == 8 && c >= '0' && c <= '7') {
      digit = c - '0';
    } else {
      return std::nullopt;
    }
    // The cap on the next line keeps this product within 64 bits however long the text is, and the
    // capped value is still too large for parse_ipv4 to accept.
    value = value * static_cast<std::uint64_t>(radix) + static_cast<std::uint64_t>(digit);
    if (value > 0xFFFFFFFFull * 256) value = 0xFFFFFFFFull * 256;  // far past any valid part
  }
  return value;
}

// There is at least one part even for empty text, so callers may use back() at once. The parts are
// views into the argument, which must outlive them.
std::vector<std::string_view> split_dots(std::string_view text) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  while (true) {
    const auto dot = text.find('.', start);
    if (dot == std::string_view::npos) {
      parts.push_back(text.substr(start));
      return parts;
    }
    parts.push_back(text.substr(start, dot - start));
    start = dot + 1;
  }
}

bool ends_in_a_number(std::string_view host) {
  auto parts = split_dots(host);
  if (parts.back().empty()) {
    if (parts.size() == 1) return false;
    parts.pop_back();
  }
  const std::string_view last = parts.back();
  if (!last.empty() && std::all_of(last.begin(), last.end(), is_digit)) return true;
  if (last.size() >= 2 && last[0] == '0' && (last[1] == 'x' || last[1] == 'X')) {
    return std::all_of(last.begin() + 2, last.end(), is_hex);
  }
  return false;
}

std::optional<std::uint32_t> parse_ipv4(std::string_view host) {
  auto parts = split_dots(host);
  if (parts.back().empty() && parts.size() > 1) parts.pop_back();
  if (parts.size() > 4) return std::nullopt;
  std::vector<std::uint64_t> numbers;
  for (auto part : parts) {
    auto n = parse_ipv4_number(part);
    if (!n) return std::nullopt;
    numbers.push_back(*n);
  }
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i) {
    if (numbers[i] > 255) return std::nullopt;
  }
  std::uint64_t limit = 1;
  // The last number covers all the bytes the others leave. "10.1.2" has three numbers, so the last
  // may go up to 256 * 256 - 1, and the address is 10.1.0.2.
  for (std::size_t i = 0; i < 5 - numbers.size(); ++i) limit *= 256;
  if (numbers.back() >= limit) return std::nullopt;
  std::uint64_t ipv4 = numbers.back();
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i) {
    std::uint64_t weight = 1;
    // The first number weighs 256^3, the second 256^2, the third 256.
    for (std::size_t k = 0; k < 3 - i; ++k) weight *= 256;
    ipv4 += numbers[i] * weight;
  }
  return static_cast<std::uint32_t>(ipv4);
}

// Domain names through IDNA (UTS 46, non-transitional); plain ASCII names are only lower-cased,
// as the standard's mapping does for them.
std::optional<std::string> domain_to_ascii(const std::string& domain) {
  const bool ascii = std::all_of(domain.begin(), domain.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
  bool punycode = false;
  for (const auto label : split_dots(domain)) {
    // A label that is already in "xn--" form is plain ASCII but still goes through the IDNA
    // library.
    if (label.size() >= 4 && lower(label[0]) == 'x' && lower(label[1]) == 'n' && label[2] == '-' && label[3] == '-') {
      punycode = true;
    }
  }
  if (ascii && !punycode) {
    std::string out = domain;
    std::transform(out.begin(), out.end(), out.begin(), lower);
    return out;
  }
  // Percent-decoding can produce arbitrary bytes, so the encoding is checked again here.
  if (!velto_base::text::is_valid_utf8(domain)) return std::nullopt;
  char* output = nullptr;
  const int rc = idn2_to_ascii_8z(domain.c_str(), &output, IDN2_NONTRANSITIONAL | IDN2_NFC_INPUT);
  if (rc != IDN2_OK || output == nullptr) return std::nullopt;
  // The library allocated the result, so it is copied and then released with the library's own
  // function.
  std::string out(output);
  idn2_free(output);
  return out;
}

std::optional<Host> parse_host(std::string_view input, bool is_special) {
  Host host;
  if (!input.empty() && input.front() == '[') {
    // This also refuses a lone "[", so the substr below has both brackets to remove.
    if (input.back() != ']') return std::nullopt;
    auto pieces = parse_ipv6(input.substr(1, input.size() - 2));
    if (!pieces) return std::nullopt;
    host.kind = Host::Kind::Ipv6;
    host.ipv6 = *pieces;
    return host;
  }
  if (!is_special) {
    for (unsigned char c : input) {
      if (forbidden_host_char(c)) return std::nullopt;
    }
    host.kind = input.empty() ? Host::Kind::Empty : Host::Kind::Opaque;
    host.domain = percent_encode(input, "");
    return host;
  }
  // The order matters. Decoding and IDNA can bring forth new characters, so the forbidden ones and
  // the numeric form are looked for afterwards: "a%2Fb" is refused for its slash, and
  // "%3127.0.0.1" is recognised as 127.0.0.1.
  const std::string domain = percent_decode(input);
  auto ascii = domain_to_ascii(domain);
  if (!ascii || ascii->empty()) return std::nullopt;
  for (unsigned char c : *ascii) {
    if (forbidden_domain_char(c)) return std::nullopt;
  }
  if (ends_in_a_number(*ascii)) {
    auto ipv4 = parse_ipv4(*ascii);
    if (!ipv4) return std::nullopt;
    host.kind = Host::Kind::Ipv4;
    host.ipv4 = *ipv4;
    return host;
  }
  host.kind = Host::Kind::Domain;
  host.domain = std::move(*ascii);
  return host;
}

// An escaped dot counts as a dot, so "%2e%2E" climbs a level just as ".." does.
bool single_dot(std::string_view s) { return s == "." || s == "%2e" || s == "%2E"; }
bool double_dot(std::string_view s) {
  if (s.size() == 2) return s == "..";
  std::string low(s);
  std::transform(low.begin(), low.end(), low.begin(), lower);
  return low == ".%2e" || low == "%2e." || low == "%2e%2e";
}

// The path of a hierarchical URL with "." and ".." applied and each segment encoded.
std::string parse_path(std::string_view input, bool is_special) {
  std::vector<std::string> segments;
  std::size_t start = 0;
  // The leading slash opens the first segment. Empty input still yields one empty segment, and so
  // the path "/".
  if (!input.empty() && (input[0] == '/' || (is_special && input[0] == '\\'))) start = 1;
  while (true) {
    std::size_t end = start;
    while (end < input.size() && input[end] != '/' && !(is_special && input[end] == '\\')) ++end;
    const std::string_view segment = input.substr(start, end - start);
    const bool last = end >= input.size();
    if (double_dot(segment)) {
      // At the root there is nothing to remove, so "/../x" becomes "/x".
      if (!segments.empty()) segments.pop_back();
      // A final dot segment names a directory, and the empty segment keeps its slash: "/a/b/.."
      // becomes "/a/".
      if (last) segments.emplace_back();
    } else if (single_dot(segment)) {
      if (last) segments.emplace_back();
    } else {
      segments.push_back(percent_encode(segment, kPathSet));
    }
    if (last) break;
    start = end + 1;
  }
  std::string path;
  for (const auto& s : segments) path += "/" + s;
  return path;
}

}  // namespace

std::string ipv6_text(const std::array<std::uint16_t, 8>& pieces) {
  // The first longest run of two or more zero pieces becomes "::".
  int best_start = -1, best_len = 1;
  for (int i = 0; i < 8;) {
    if (pieces[static_cast<std::size_t>(i)] != 0) {
      ++i;
      continue;
    }
    int j = i;
    while (j < 8 && pieces[static_cast<std::size_t>(j)] == 0) ++j;
    // The strict comparison keeps the first of two equally long runs, and the starting length of 1
    // leaves a single zero written as "0".
    if (j - i > best_len) {
      best_start = i;
      best_len = j - i;
    }
    i = j;
  }
  std::string out;
  bool ignore0 = false;
  for (int i = 0; i < 8; ++i) {
    if (ignore0 && pieces[static_cast<std::size_t>(i)] == 0) continue;
    ignore0 = false;
    if (i == best_start) {
      // After an earlier piece one colon is already written, so one more completes the "::"; at
      // the start both are needed.
      out += i == 0 ? "::" : ":";
      ignore0 = true;
      continue;
    }
    out += fmt::format("{:x}", pieces[static_cast<std::size_t>(i)]);
    if (i != 7) out += ":";
  }
  return out;
}

std::string Host::serialize() const {
  switch (kind) {
    case Kind::Ipv4:
      // The top byte comes first: 2130706433 is 127.0.0.1.
      return fmt::format("{}.{}.{}.{}", ipv4 >> 24, (ipv4 >> 16) & 0xff, (ipv4 >> 8) & 0xff, ipv4 & 0xff);
    case Kind::Ipv6:
      return "[" + ipv6_text(ipv6) + "]";
    case Kind::Domain:
    case Kind::Opaque:
      return domain;
    case Kind::Empty:
      return {};
  }
  return {};
}

bool Url::special() const { return special_scheme(scheme); }

std::string Url::origin() const {
  // An opaque URL has no host and gets an empty origin. User info is left out of the result in
  // every case.
  if (!host) return {};
  std::string out = scheme + "://" + host->serialize();
  if (port) out += ":" + std::to_string(*port);
  return out;
}

std::optional<Url> parse(std::string_view raw) {
  // Leading and trailing C0 controls and spaces go, and so do tabs and newlines anywhere.
  while (!raw.empty() && static_cast<unsigned char>(raw.front()) <= 0x20) raw.remove_prefix(1);
  while (!raw.empty() && static_cast<unsigned char>(raw.back()) <= 0x20) raw.remove_suffix(1);
  std::string input;
  for (char c : raw) {
    if (c != '\t' && c != '\n' && c != '\r') input += c;
  }
  if (!velto_base::text::is_valid_utf8(input)) return std::nullopt;

  Url url;
  std::size_t p = 0;
  // There is no base URL to resolve against, so text without a scheme is refused.
  if (input.empty() || !is_alpha(input[0])) return std::nullopt;
  while (p < input.size() && (is_alpha(input[p]) || is_digit(input[p]) || input[p] == '+' || input[p] == '-' ||
                              input[p] == '.')) {
    url.scheme += lower(input[p]);
    ++p;
  }
  if (p >= input.size() || input[p] != ':') return std::nullopt;
  ++p;
  std::string_view rest = std::string_view(input).substr(p);
  const bool is_special = url.special();

  // Fragment and query come off the end first.
  if (const auto hash = rest.find('#'); hash != std::string_view::npos) {
    // The fragment goes first because a '?' after '#' belongs to it. With both gone, an '@' or '/'
    // in the query cannot be taken for part of the authority.
    url.fragment = percent_encode(rest.substr(hash + 1), kFragmentSet);
    rest = rest.substr(0, hash);
  }
  if (const auto q = rest.find('?'); q != std::string_view::npos) {
    url.query = percent_encode(rest.substr(q + 1), is_special ? kSpecialQuerySet : kQuerySet);
    rest = rest.substr(0, q);
  }

  auto slash = [&](char c) { return c == '/' || (is_special && c == '\\'); };
  const bool has_authority = is_special || (rest.size() >= 2 && rest[0] == '/' && rest[1] == '/');
  // "localhost:8080" ends here: it reads as scheme "localhost" with path "8080". Parsing succeeds
  // without a host, so callers that need one must check for it.
  if (!has_authority) {
    url.path = percent_encode(rest, "");  // an opaque path
    return url;
  }
  if (url.scheme == "file") {
    // Only the shape matters here: file URLs never name a server we call.
    while (!rest.empty() && slash(rest.front())) rest.remove_prefix(1);
    url.host = Host{};
    url.path = parse_path(rest, true);
    return url;
  }
  // Special schemes take any run of slashes before the authority.
  if (is_special) {
    while (!rest.empty() && slash(rest.front())) rest.remove_prefix(1);
  } else {
    rest.remove_prefix(2);
  }
  std::size_t end = 0;
  while (end < rest.size() && !slash(rest[end])) ++end;
  std::string_view authority = rest.substr(0, end);
  const std::string_view path = rest.substr(end);

  // The last '@' separates: in "a@b@h" the host is h and the user name is stored as "a%40b".
  if (const auto at = authority.rfind('@'); at != std::string_view::npos) {
    const std::string_view userinfo = authority.substr(0, at);
    // The first colon ends the user name, so a password may contain further colons.
    const auto colon = userinfo.find(':');
    url.username = percent_encode(userinfo.substr(0, colon), kUserinfoSet);
    if (colon != std::string_view::npos) url.password = percent_encode(userinfo.substr(colon + 1), kUserinfoSet);
    authority = authority.substr(at + 1);
    if (authority.empty()) return std::nullopt;
  }
  // The port follows the last colon outside brackets.
  std::string_view host_text = authority;
  std::optional<std::string_view> port_text;
  bool in_brackets = false;
  // Brackets hide the colons of an IPv6 address, as in "[::1]:8080". The scan stops at the first
  // colon outside them, so "h:1:2" leaves the port text "1:2", which the digit check refuses.
  for (std::size_t i = 0; i < authority.size(); ++i) {
    if (authority[i] == '[') in_brackets = true;
    if (authority[i] == ']') in_brackets = false;
    if (authority[i] == ':' && !in_brackets) {
      host_text = authority.substr(0, i);
      port_text = authority.substr(i + 1);
      break;
    }
  }
  if (host_text.empty()) {
    if (is_special || port_text || !url.username.empty() || !url.password.empty()) return std::nullopt;
  }
  auto host = parse_host(host_text, is_special);
  if (!host) return std::nullopt;
  url.host = std::move(*host);
  if (port_text && !port_text->empty()) {
    std::uint32_t port = 0;
    for (char c : *port_text) {
      if (!is_digit(c)) return std::nullopt;
      port = port * 10 + static_cast<std::uint32_t>(c - '0');
      // Testing after each digit also keeps a long number from overflowing.
      if (port > 65535) return std::nullopt;
    }
    // A scheme without a default port keeps whatever port was given.
    if (default_port(url.scheme) != port) url.port = static_cast<std::uint16_t>(port);
  }
  url.path = (path.empty() && !is_special) ? std::string() : parse_path(path, is_special);
  return url;
}

}  // namespace velto_core::llm::url
