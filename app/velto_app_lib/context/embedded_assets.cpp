/*
 * Serves the interface files that are compiled into the program with Brotli compression.
 * serve_asset takes a request path, has resolve_asset_key turn it into a key of the table, and
 * unpacks that entry with fetch. For a page it also extends the policy by the hashes from
 * hash_sources. Paths are decoded and normalised before the lookup, while the table itself
 * compares keys exactly.
 */
#include "velto_app_lib/context/embedded_assets.hpp"

#include <brotli/decode.h>

#include "velto_base/logging/log.hpp"

namespace velto_app_lib::context {

EmbeddedAssetTable::EmbeddedAssetTable(std::span<const EmbeddedFile> files, std::vector<HashSource> global_hashes,
                                       std::map<std::string, std::vector<HashSource>, std::less<>> page_hashes)
    : files_(files), global_hashes_(std::move(global_hashes)), page_hashes_(std::move(page_hashes)) {}

// Each page gets an entry with an empty list, so hash_sources returns just the global script hash
// for it.
EmbeddedAssetTable EmbeddedAssetTable::builtin() {
  std::map<std::string, std::vector<HashSource>, std::less<>> pages;
  for (const auto& f : embedded_files()) {
    // Our pages hold no inline script or style (the build refuses them).
    if (f.key.ends_with(".html")) pages.emplace(std::string(f.key), std::vector<HashSource>{});
  }
  return EmbeddedAssetTable(embedded_files(), {{HashKind::Script, std::string(bridge_script_hash())}}, std::move(pages));
}

// Scans for the exact key, leading slash included. The first entry with that key decides: if it
// does not unpack, the result is nullopt, the same as for an unknown key.
std::optional<std::string> EmbeddedAssetTable::fetch(std::string_view key) const {
  for (const auto& f : files_) {
    if (f.key != key) continue;
    std::string out(f.size, '\0');
    // decoded goes in as the capacity of the buffer and comes back as the number of bytes written,
    // so it must be compared with f.size afterwards.
    std::size_t decoded = out.size();
    if (BrotliDecoderDecompress(f.compressed.size(), f.compressed.data(), &decoded,
                                reinterpret_cast<std::uint8_t*>(out.data())) != BROTLI_DECODER_RESULT_SUCCESS ||
        decoded != f.size) {
      return std::nullopt;
    }
    return out;
  }
  return std::nullopt;
}

// The pairs are views of the embedded data; nothing is copied or unpacked.
std::vector<std::pair<std::string_view, std::span<const unsigned char>>> EmbeddedAssetTable::listing() const {
  std::vector<std::pair<std::string_view, std::span<const unsigned char>>> out;
  for (const auto& f : files_) out.emplace_back(f.key, f.compressed);
  return out;
}

// Global hashes come first, then those of the page; an unknown key yields only the global ones.
std::vector<HashSource> EmbeddedAssetTable::hash_sources(std::string_view page_key) const {
  std::vector<HashSource> out = global_hashes_;
  if (auto it = page_hashes_.find(page_key); it != page_hashes_.end()) {
    out.insert(out.end(), it->second.begin(), it->second.end());
  }
  return out;
}

namespace {

// -1 marks a character that is not a hex digit, since 0 is a valid value.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Length of the valid UTF-8 sequence at the start of `s`, 0 when it is not one.
std::size_t utf8_sequence(std::string_view s) {
  // Reads s[0] at once, so s must not be empty.
  const auto b0 = static_cast<unsigned char>(s[0]);
  std::size_t n = 0;
  std::uint32_t min = 0;
  if (b0 < 0x80) return 1;
  // min is the smallest code point that needs n bytes; the check at the end uses it to reject
  // overlong forms such as c0 80.
  if ((b0 & 0xe0) == 0xc0) n = 2, min = 0x80;
  else if ((b0 & 0xf0) == 0xe0) n = 3, min = 0x800;
  else if ((b0 & 0xf8) == 0xf0) n = 4, min = 0x10000;
  else return 0;
  if (s.size() < n) return 0;
  // Keeps the payload bits of the lead byte. For e2 82 ac, n is 3 and the mask 0x0f leaves 2; the
  // next bytes make it 0x82 and then 0x20ac.
  std::uint32_t cp = b0 & (0x7f >> n);
  for (std::size_t i = 1; i < n; ++i) {
    const auto b = static_cast<unsigned char>(s[i]);
    if ((b & 0xc0) != 0x80) return 0;
    cp = (cp << 6) | (b & 0x3f);
  }
  // Rejects overlong forms, values above the Unicode range and surrogates.
  if (cp < min || cp > 0x10ffff || (cp >= 0xd800 && cp <= 0xdfff)) return 0;
  return n;
}

// Compares case-sensitively, so "A.PNG" falls through to application/octet-stream.
std::string_view content_type(std::string_view key) {
  auto ends = [&](std::string_view ext) { return key.ends_with(ext); };
  if (ends(".html")) return "text/html";
  if (ends(".js") || ends(".mjs")) return "text/javascript";
  if (ends(".css")) return "text/css";
  if (ends(".svg")) return "image/svg+xml";
  if (ends(".png")) return "image/png";
  if (ends(".woff2")) return "font/woff2";
  if (ends(".json")) return "application/json";
  if (ends(".txt")) return "text/plain";
  return "application/octet-stream";
}

}  // namespace

// Works in two passes because a character may be spread over several escapes: the first pass
// builds raw bytes, the second checks them as UTF-8. Escapes are decoded once only, so "%2561"
// becomes "%61".
std::string percent_decode_lossy(std::string_view text) {
  std::string bytes;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // An escape needs two characters after the percent sign; a cut-off "%4" at the end stays as it
    // is.
    if (text[i] == '%' && i + 2 < text.size()) {
      int hi = hex_value(text[i + 1]), lo = hex_value(text[i + 2]);
      if (hi >= 0 && lo >= 0) {
        bytes += static_cast<char>(hi * 16 + lo);
        i += 2;
        continue;
      }
    }
    bytes += text[i];
  }
  std::string out;
  std::string_view rest = bytes;
  while (!rest.empty()) {
    if (std::size_t n = utf8_sequence(rest); n > 0) {
      out.append(rest.substr(0, n));
      rest.remove_prefix(n);
    } else {
      out += "\xEF\xBF\xBD";
      // Skips one byte only, so a valid character right after a bad byte survives; "%ff%fe" gives
      // two replacement characters.
      rest.remove_prefix(1);
    }
  }
  return out;
}

// Each source is appended as it stands and so must already carry its quotes.
std::string csp_with_hashes(std::string_view csp, const std::vector<HashSource>& hashes) {
  std::string out;
  std::string_view rest = csp;
  while (!rest.empty()) {
    std::size_t end = rest.find("; ");
    std::string_view directive = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 2);
    std::string d(directive);
    // The trailing space is part of the match: it keeps "style-src-attr" from being taken for
    // "style-src".
    const bool script = directive.starts_with("script-src ");
    const bool style = directive.starts_with("style-src ");
    for (const auto& h : hashes) {
      if ((script && h.kind == HashKind::Script) || (style && h.kind == HashKind::Style)) d += " " + h.source;
    }
    if (!out.empty()) out += "; ";
    out += d;
  }
  return out;
}

// Tries the path itself, then with ".html", then as a directory with an index page, and last
// /index.html. "/settings/general" misses the first three and gets /index.html, so nullopt means
// that the table has no /index.html.
std::optional<std::string> resolve_asset_key(const EmbeddedAssetTable& table, std::string_view request_path) {
  std::string_view p = request_path;
  // Drops one trailing slash before decoding, which turns "/" into the empty path handled below.
  if (!p.empty() && p.back() == '/') p.remove_suffix(1);
  std::string path = percent_decode_lossy(p);
  if (path.empty()) {
    path = "index.html";
  } else if (path.front() == '/') {
    path.erase(0, 1);
  }
  // Both separators count; empty components fall away.
  auto key_of = [](const std::string& candidate) {
    std::string key;
    std::size_t start = 0;
    // start moves past the end after the last component, which stops the loop. "a//b\c" gives
    // "/a/b/c".
    while (start <= candidate.size()) {
      std::size_t end = candidate.find_first_of("/\\", start);
      if (end == std::string::npos) end = candidate.size();
      if (end > start) key += "/" + candidate.substr(start, end - start);
      start = end + 1;
    }
    return key.empty() ? std::string("/") : key;
  };
  auto has = [&](const std::string& key) {
    for (const auto& [k, _] : table.listing()) {
      if (k == key) return true;
    }
    return false;
  };
  const std::string candidates[] = {path, path + ".html", path + "/index.html", "index.html"};
  for (std::size_t i = 0; i < std::size(candidates); ++i) {
    std::string key = key_of(candidates[i]);
    if (has(key)) return key;
    velto_base::logging::debug("velto_app::assets", "asset fallback", {{"path", path}, {"tried", key}});
  }
  return std::nullopt;
}

// An unresolved key and an entry that does not unpack both lead to the 500 answer.
velto_platform::desktop::SchemeResponse serve_asset(const EmbeddedAssetTable& table, std::string_view csp,
                                                    std::string_view allow_origin, std::string_view request_path) {
  velto_platform::desktop::SchemeResponse r;
  r.headers.emplace_back("Access-Control-Allow-Origin", std::string(allow_origin));
  auto key = resolve_asset_key(table, request_path);
  std::optional<std::string> body = key ? table.fetch(*key) : std::nullopt;
  if (!body) {
    velto_base::logging::error("velto_app::assets", "asset not found", {{"path", request_path}});
    r.status = 500;
    r.content_type = "text/plain";
    r.body = "asset not found: " + std::string(request_path);
    return r;
  }
  // The type follows the resolved key, not the request: "/settings/general" answered by
  // /index.html is text/html.
  r.content_type = content_type(*key);
  r.body = std::move(*body);
  if (key->ends_with(".html")) {
    r.headers.emplace_back("Content-Security-Policy", csp_with_hashes(csp, table.hash_sources(*key)));
  }
  return r;
}

}  // namespace velto_app_lib::context
