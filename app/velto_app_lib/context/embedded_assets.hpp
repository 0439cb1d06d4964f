#pragma once
// The interface's files, compressed into the program (Brotli, one stream each), with the
// content-security hashes that belong in the policy of every page, and the lookup by which
// a request of our scheme finds its file.
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "velto_platform/desktop/gtk_shell.hpp"

namespace velto_app_lib::context {

struct EmbeddedFile {
  std::string_view key;  // "/index.html"
  std::span<const unsigned char> compressed;
  std::size_t size;  // uncompressed bytes
};

// The generated data (made at build time from app/web).
std::span<const EmbeddedFile> embedded_files();
std::string_view bridge_script();
// "'sha256-…'" of the bridge script: the one script hash every page's policy admits.
std::string_view bridge_script_hash();
// The tray's base picture (PNG, 64 × 64) and the window icon (RGBA, 256 × 256).
std::span<const unsigned char> tray_base_png();
std::span<const unsigned char> window_icon_rgba();

enum class HashKind : std::uint8_t { Script, Style };

struct HashSource {
  HashKind kind;
  std::string source;  // "'sha256-…'"
};

class EmbeddedAssetTable {
 public:
  EmbeddedAssetTable(std::span<const EmbeddedFile> files, std::vector<HashSource> global_hashes,
                     std::map<std::string, std::vector<HashSource>, std::less<>> page_hashes);
  // The program's own table.
  static EmbeddedAssetTable builtin();

  // Nothing to prepare: the files are static.
  void prepare() const {}
  // The file's uncompressed bytes, decompressed afresh on every call; empty when no file has
  // that key (or its stream is damaged).
  std::optional<std::string> fetch(std::string_view key) const;
  std::vector<std::pair<std::string_view, std::span<const unsigned char>>> listing() const;
  std::vector<HashSource> hash_sources(std::string_view page_key) const;

 private:
  std::span<const EmbeddedFile> files_;
  std::vector<HashSource> global_hashes_;
  std::map<std::string, std::vector<HashSource>, std::less<>> page_hashes_;
};

// The key a request path names, after the fallbacks: the path, the path with ".html", the
// path with "/index.html", then "/index.html". Empty when even that is missing.
std::optional<std::string> resolve_asset_key(const EmbeddedAssetTable& table, std::string_view request_path);

// Percent-decodes a path; invalid UTF-8 becomes U+FFFD.
std::string percent_decode_lossy(std::string_view text);

// The policy with the hash sources added to its script-src and style-src directives.
std::string csp_with_hashes(std::string_view csp, const std::vector<HashSource>& hashes);

// The answer of our scheme to a request path, with the policy header on pages.
velto_platform::desktop::SchemeResponse serve_asset(const EmbeddedAssetTable& table, std::string_view csp,
                                                    std::string_view allow_origin, std::string_view request_path);

}  // namespace velto_app_lib::context
