#pragma once
// After a meeting stops: each track's PCM16 spool becomes a verified FLAC file, and the pass
// answers where each track's audio now rests.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "velto_core/meeting/store/record.hpp"

namespace velto_core::meeting::compress {

using store::AudioTrackRef;
using store::MeetingTrack;

inline constexpr std::uint32_t kFlacBlock = 4096;

struct CompressFailure {
  enum class Kind : std::uint8_t { PathIo, EncodeFailed, SampleCount };
  Kind kind = Kind::PathIo;
  std::string path;    // PathIo
  std::string detail;  // PathIo: the I/O error; EncodeFailed: the encoder's words
  std::uint64_t expected = 0;
  std::uint64_t found = 0;
  std::optional<AudioTrackRef> kept;  // the PCM16 that stays in place of the FLAC
};

std::string compress_failure_text(const CompressFailure& f);

// "mic" or "system".
std::string_view track_stem(MeetingTrack track);

[[nodiscard]] std::expected<std::string, CompressFailure> file_sha256_hex(const std::filesystem::path& path);
[[nodiscard]] std::expected<std::uint64_t, CompressFailure> verify_flac_streaminfo(const std::filesystem::path& path);
[[nodiscard]] std::expected<AudioTrackRef, CompressFailure> describe_flac_at_rest(const std::filesystem::path& path, MeetingTrack track,
                                                                                  std::optional<std::uint64_t> samples);
[[nodiscard]] std::expected<AudioTrackRef, CompressFailure> describe_pcm16_at_rest(const std::filesystem::path& path, MeetingTrack track);
[[nodiscard]] std::expected<AudioTrackRef, CompressFailure> encode_flac(const std::filesystem::path& pcm16, const std::filesystem::path& flac,
                                                                        MeetingTrack track);

// The sample count a known spool manifest holds for a track.
using ManifestSamples = std::vector<std::pair<MeetingTrack, std::uint64_t>>;

// The microphone, then the system track: at most one reference each. Never fails as a whole;
// a track's failure is logged and its PCM16, when it can be described, stands in.
std::vector<AudioTrackRef> compress_track_to_flac(const std::filesystem::path& meeting_folder,
                                                  const std::optional<ManifestSamples>& manifest,
                                                  const std::vector<MeetingTrack>& still_writing);

}  // namespace velto_core::meeting::compress
