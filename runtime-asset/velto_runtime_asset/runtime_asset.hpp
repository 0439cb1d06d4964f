#pragma once
// The local model server (llama.cpp's llama-server) ships as a folder of files among the
// application's resources. This finds its executable and proves, before every start, that the
// executable and everything beside it are exactly a pinned build, as a manifest records it.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velto_runtime_asset {

inline constexpr std::string_view RUNTIME_TARGET = "linux-x86_64";
inline constexpr std::string_view PINNED_BUILD_TAG = "b11382";
inline constexpr std::string_view SERVER_FILE_NAME = "llama-server";

// What one runtime folder must hold: the server's own digest and the manifest of the whole
// folder (the server's line included).
struct RuntimePin {
  std::string build_tag;
  std::string server_sha256;
  std::string manifest;
};

// The pin built into the program for RUNTIME_TARGET, or none: this build pins no llama-server
// (none is packaged for Linux), so the bundled lookup finds nothing unless the user points the
// program at a runtime of their own (runtime_pin_from_env).
std::optional<RuntimePin> pinned_runtime();

// A runtime of the user's own: VELTO_LLAMA_RUNTIME_MANIFEST names a manifest written for the
// folder VELTO_LLAMA_RUNTIME_DIR; the server's digest is the one on its manifest line. None
// when either is unset; an error when the manifest cannot be read or has no server line.
struct RuntimeOverride {
  std::filesystem::path folder;
  RuntimePin pin;
};
[[nodiscard]] std::expected<std::optional<RuntimeOverride>, std::string> runtime_pin_from_env();
[[nodiscard]] std::expected<RuntimePin, std::string> runtime_pin_from_manifest(std::string manifest,
                                                                               std::string build_tag);

struct RuntimeLookup {
  std::vector<std::filesystem::path> searched;
  std::optional<std::filesystem::path> found;
  std::string target = std::string(RUNTIME_TARGET);
};

// Probes <resources>/resources/llama-runtime and <resources>/llama-runtime, each directly and
// then one level down. With no pin nothing is searched.
RuntimeLookup locate_bundled_runtime(const std::filesystem::path& resources, bool pinned = pinned_runtime().has_value());
std::string runtime_lookup_error_fmt(const RuntimeLookup& lookup);

struct RuntimeAssetError {
  enum class Kind : std::uint8_t { Mismatch, Io };
  std::string message;
  Kind kind = Kind::Mismatch;
  friend bool operator==(const RuntimeAssetError&, const RuntimeAssetError&) = default;
};

struct TreeEntry {
  enum class Kind : std::uint8_t { File, Symlink };
  std::string path;  // relative, "/"-separated
  Kind kind = Kind::File;
  std::string value;  // the digest of a file, the target of a link
  friend bool operator==(const TreeEntry&, const TreeEntry&) = default;
};

[[nodiscard]] std::expected<void, RuntimeAssetError> verify_sha256(const std::filesystem::path& path,
                                                                   std::string_view expected);
[[nodiscard]] std::expected<std::vector<TreeEntry>, RuntimeAssetError> parse_runtime_manifest(std::string_view text);
[[nodiscard]] std::expected<std::vector<TreeEntry>, RuntimeAssetError> collect_runtime_tree(
    const std::filesystem::path& root);
[[nodiscard]] std::expected<void, RuntimeAssetError> check_runtime_tree(const std::filesystem::path& root,
                                                                        std::string_view manifest,
                                                                        std::string_view build_tag);
std::string tree_entry_kind_text(const TreeEntry& entry);
// The executable's digest, then the folder that holds it against the manifest.
[[nodiscard]] std::expected<void, RuntimeAssetError> verify_bundled_runtime(const std::filesystem::path& server_exe,
                                                                            const RuntimePin& pin);

}  // namespace velto_runtime_asset
