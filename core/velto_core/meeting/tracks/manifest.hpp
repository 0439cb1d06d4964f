#pragma once
// "manifest.json" of a meeting folder: what the spool holds per track. Written whole to a
// temporary file and moved over the old one, so a reader sees one complete manifest or the
// other; read strictly, and never a reason to lose the audio (the PCM16 files stay the
// authority on how much there is).
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "velto_base/json/value.hpp"
#include "velto_core/meeting/store/folders.hpp"
#include "velto_core/meeting/track_block.hpp"
#include "velto_core/meeting/tracks/spool_error.hpp"
#include "velto_core/trace/values.hpp"

namespace velto_core::meeting::tracks {

using trace::MeetingTrack;

inline constexpr std::uint32_t kManifestVersion = 1;
inline constexpr std::string_view kManifestFile = store::kSpoolManifestFile;
inline constexpr std::string_view kManifestTempFile = store::kSpoolManifestTempFile;

enum class SpoolStateKind : std::uint8_t { Recording, Stopped, Failed };

struct SpoolState {
  SpoolStateKind kind = SpoolStateKind::Recording;
  std::uint64_t at_ms = 0;  // Failed: host time of the last block handled
  std::string detail;       // Failed: the error's text
  static SpoolState failed(std::uint64_t at_ms, std::string detail) {
    return {.kind = SpoolStateKind::Failed, .at_ms = at_ms, .detail = std::move(detail)};
  }
  bool operator==(const SpoolState&) const = default;
};

struct SpoolTrackState {
  MeetingTrack track = MeetingTrack::Microphone;
  std::string pcm_file;
  std::uint64_t samples = 0;
  std::uint64_t host_ms = 0;
  std::vector<SpoolGap> gaps;
  bool incomplete = false;
  SpoolState state;
  bool operator==(const SpoolTrackState&) const = default;
};

struct SpoolManifest {
  std::uint32_t version = kManifestVersion;
  std::string meeting_id;
  std::vector<SpoolTrackState> tracks;
  bool operator==(const SpoolManifest&) const = default;
};

struct SpoolAtRest {
  std::filesystem::path folder;
  std::optional<SpoolManifest> manifest;
};

// "mic" or "system".
std::string_view track_file_stem(MeetingTrack track);
// "mic.pcm16" or "system.pcm16".
std::string track_pcm_file(MeetingTrack track);
// A fresh track entry: no samples, no gaps, recording.
SpoolTrackState fresh_track_state(MeetingTrack track);

// The compact form, keys in their fixed order.
[[nodiscard]] std::expected<std::string, std::string> manifest_to_text(const SpoolManifest& manifest);
// The strict reading of a manifest's bytes (every key required, no duplicates, nothing after
// the value); the version is not judged here.
[[nodiscard]] velto_base::json::Result<SpoolManifest> manifest_from_text(std::string_view text);

// Writes "manifest.json.tmp" (0600) and renames it over "manifest.json".
[[nodiscard]] std::expected<void, SpoolError> write_spool_manifest(const std::filesystem::path& folder, const SpoolManifest& manifest);
// Never fails: an unreadable manifest is logged once and left out.
SpoolAtRest read_spool_manifest(const std::filesystem::path& folder);

}  // namespace velto_core::meeting::tracks
