#pragma once
// The two archives a user exports for support, built whole in memory: the general debug
// bundle (manifest, cleaned logs, cleaned settings copy, a note) and the repro bundle of
// recent dictations (the same plus one record per dictation, dictated text only with the
// user's consent).
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "velto_core/trace/dictation_trace.hpp"

namespace velto_core::crash_report {

struct BundleReadError {
  std::string path;
  std::string error;
};
struct BundleZipError {
  std::string message;
};
using BundleError = std::variant<BundleReadError, BundleZipError>;

// "could not read {path}: {error}" or "could not build zip archive: {message}".
std::string repro_bundle_error_fmt(const BundleError& error);

struct DebugBundleRequest {
  std::filesystem::path log_dir;
  std::filesystem::path settings_file;
  std::string build;
};

// One dictation of the history as the repro bundle reads it.
struct ReproEntry {
  trace::DictationTrace trace;
  std::optional<std::string> raw_text;
  std::optional<std::string> cleaned_text;
  std::uint64_t inserted_at_unix_ms = 0;
};

struct ReproBundleRequest {
  std::filesystem::path log_dir;
  std::filesystem::path settings_file;
  std::string build;
  std::vector<ReproEntry> entries;
  std::optional<std::string> subject_trace_id;
  bool include_content = false;
};

// `now_unix_s` stamps the manifest.
[[nodiscard]] std::expected<std::string, BundleError> write_debug_bundle(const DebugBundleRequest& request,
                                                                         std::uint64_t now_unix_s);
[[nodiscard]] std::expected<std::string, BundleError> repro_bundle_trace_json(const ReproBundleRequest& request,
                                                                              std::uint64_t now_unix_s);

// Provider "own_server" hides its model name as "custom", at every depth.
void anonymize_own_server_models(nlohmann::json& value);

// Creates the new, empty bundle file exclusively (0600, never through a symbolic link) as
// "velto-debug-{stamp}.zip", or "-{n}" before ".zip" from 2 on when the name is taken, and
// gives its path. The folder is created when missing.
[[nodiscard]] std::expected<std::filesystem::path, std::string> create_debug_bundle_file(
    const std::filesystem::path& folder, std::uint64_t stamp);
[[nodiscard]] std::expected<std::filesystem::path, std::string> create_repro_bundle_file(
    const std::filesystem::path& folder, std::uint64_t stamp);
// Writes the archive into a file made by one of the two above.
[[nodiscard]] std::expected<void, std::string> write_bundle_file(const std::filesystem::path& path,
                                                                 std::string_view bytes);

}  // namespace velto_core::crash_report
