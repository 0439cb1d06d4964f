#pragma once
// A track's audio read back from disk, as floats on the track's own sample timeline: the spool's
// PCM16 file, or the FLAC file the compression pass made of it.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "velto_core/meeting/tracks/spool_error.hpp"
#include "velto_core/trace/values.hpp"

namespace velto_core::meeting::tracks {

using trace::MeetingTrack;

// [start, end) of the track's PCM16 file, limited to what the file holds.
[[nodiscard]] std::expected<std::vector<float>, SpoolError> read_spool_pcm_range(const std::filesystem::path& folder, MeetingTrack track,
                                                                                 std::uint64_t start, std::uint64_t end);
// The file's length over two.
[[nodiscard]] std::expected<std::uint64_t, SpoolError> spool_track_sample_count(const std::filesystem::path& folder, MeetingTrack track);

// One track's reader; belongs to one thread at a time. The FLAC form decodes forward and keeps
// the last block, so reading ranges in increasing order decodes each block once.
class AtRestTrackReader {
 public:
  static AtRestTrackReader pcm16(std::filesystem::path folder, MeetingTrack track, std::uint64_t total);
  static AtRestTrackReader flac(std::filesystem::path file, std::uint64_t total);
  AtRestTrackReader(AtRestTrackReader&&) noexcept;
  AtRestTrackReader& operator=(AtRestTrackReader&&) noexcept;
  ~AtRestTrackReader();

  [[nodiscard]] std::expected<std::vector<float>, std::string> read(std::uint64_t start, std::uint64_t end);
  std::uint64_t total() const { return total_; }
  // Blocks decoded since the reader was made (the FLAC form).
  std::uint64_t blocks_decoded() const;

  struct FlacState;

 private:
  AtRestTrackReader() = default;
  std::uint64_t total_ = 0;
  std::filesystem::path path_;  // the folder (PCM16) or the FLAC file
  MeetingTrack track_ = MeetingTrack::Microphone;
  std::unique_ptr<FlacState> flac_;
};

}  // namespace velto_core::meeting::tracks
