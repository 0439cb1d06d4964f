/*
 * Turns a meeting's 16-bit PCM tracks into FLAC, deleting a PCM file once its replacement has been
 * checked. compress_track_to_flac picks a route per track; encode_flac runs write_flac, reads the
 * sample total back from the new file's header, describes the result and removes the source last,
 * so an interruption before that leaves the PCM16 to start from again. The encoder reaches the
 * disk through three callbacks that share one Sink. Failures travel as CompressFailure values,
 * which carry a ref to the retained PCM16 when it could be described.
 */
#include "velto_core/meeting/compress/compress.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <FLAC/stream_encoder.h>
#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <limits>
#include <memory>

#include "velto_base/digest/sha256.hpp"
#include "velto_base/logging/log.hpp"

namespace velto_core::meeting::compress {

namespace {

constexpr std::string_view kMeetingLog = "velto_core::meeting";

CompressFailure path_io(const std::filesystem::path& p, std::string detail) {
  CompressFailure f;
  f.kind = CompressFailure::Kind::PathIo;
  f.path = p.string();
  f.detail = std::move(detail);
  return f;
}

CompressFailure encode_failed(std::string detail) {
  CompressFailure f;
  f.kind = CompressFailure::Kind::EncodeFailed;
  f.detail = std::move(detail);
  return f;
}

// A path ending in a slash has no filename part; the whole path then stands in for an empty name.
std::string name_of(const std::filesystem::path& p) { return p.has_filename() ? p.filename().string() : p.string(); }

// A lookup error counts as "not a regular file" and does not throw, so the caller simply moves on
// to its next case.
bool regular_file(const std::filesystem::path& p) {
  std::error_code ec;
  return std::filesystem::is_regular_file(p, ec);
}

// The encoder's output goes to one file descriptor; frame sizes are noted as they come.
struct Sink {
  // -1 means there is nothing to close; write_flac's Closer relies on it.
  int fd = -1;
  // Set when a write fails. Non-empty, it tells write_flac to blame the output path and not the
  // encoder.
  std::string error;
  std::uint64_t min_frame = std::numeric_limits<std::uint64_t>::max();
  std::uint64_t max_frame = 0;
  bool frames = false;
  bool rewriting = false;  // the encoder went back to complete STREAMINFO
  // Frames are handed to the disk while the encoder works on, so the closing fsync waits for
  // the last stretch only.
  std::uint64_t written = 0;
  // End of the range already handed to writeback; it never runs ahead of written.
  std::uint64_t flushed = 0;
};

constexpr std::uint64_t kWritebackBytes = 1 << 20;

// The encoder passes samples as 0 for metadata and above 0 for audio frames, which keeps the
// header handling below away from audio data.
FLAC__StreamEncoderWriteStatus on_write(const FLAC__StreamEncoder*, const FLAC__byte buffer[], size_t bytes, uint32_t samples,
                                        uint32_t, void* data) {
  auto& sink = *static_cast<Sink*>(data);
  // Room for a 4-byte block header and the 34-byte STREAMINFO body. The change is made in this
  // copy because the encoder's buffer is const.
  std::array<FLAC__byte, 38> streaminfo{};
  if (samples > 0) {
    sink.frames = true;
    sink.min_frame = std::min<std::uint64_t>(sink.min_frame, bytes);
    sink.max_frame = std::max<std::uint64_t>(sink.max_frame, bytes);
  } else if (!sink.frames && !sink.rewriting && bytes > 0 && buffer[0] != 'f') {
    // The stream's only metadata block is STREAMINFO: the encoder's own comment block is left
    // out, and STREAMINFO says it is the last.
    const unsigned type = buffer[0] & 0x7F;
    // Reporting OK without writing makes the encoder carry on as if the block were stored. A
    // header byte of 0x84, for example, is type 4 with the last-block flag set, and is dropped
    // here.
    if (type != 0) return FLAC__STREAM_ENCODER_WRITE_STATUS_OK;
    if (bytes == streaminfo.size()) {
      std::copy(buffer, buffer + bytes, streaminfo.begin());
      // The top bit marks the last metadata block, turning 0x00 into 0x80. Without it a decoder
      // would look for another block where the first audio frame begins.
      streaminfo[0] |= 0x80;
      buffer = streaminfo.data();
    }
  }
  std::size_t done = 0;
  // One write may take fewer bytes than asked or be interrupted by a signal, so the loop goes on
  // from done until the whole buffer is out.
  while (done < bytes) {
    const ssize_t n = ::write(sink.fd, buffer + done, bytes - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      sink.error = std::strerror(errno);
      return FLAC__STREAM_ENCODER_WRITE_STATUS_FATAL_ERROR;
    }
    done += static_cast<std::size_t>(n);
  }
  // Rewritten header bytes replace ones already counted; adding them again would push the
  // writeback range past the end of the file.
  if (!sink.rewriting) {
    sink.written += bytes;
    if (sink.written - sink.flushed >= kWritebackBytes) {
      // Only a hint: a failure here shows again, and is reported, at the fsync.
      (void)::sync_file_range(sink.fd, static_cast<off_t>(sink.flushed), static_cast<off_t>(sink.written - sink.flushed), SYNC_FILE_RANGE_WRITE);
      sink.flushed = sink.written;
    }
  }
  return FLAC__STREAM_ENCODER_WRITE_STATUS_OK;
}

// A seek is taken as the start of the header rewrite. From then on on_write passes bytes through
// unpatched and uncounted, since they are pieces of STREAMINFO and not whole blocks.
FLAC__StreamEncoderSeekStatus on_seek(const FLAC__StreamEncoder*, FLAC__uint64 offset, void* data) {
  auto& sink = *static_cast<Sink*>(data);
  sink.rewriting = true;
  return ::lseek(sink.fd, static_cast<off_t>(offset), SEEK_SET) < 0 ? FLAC__STREAM_ENCODER_SEEK_STATUS_ERROR
                                                                     : FLAC__STREAM_ENCODER_SEEK_STATUS_OK;
}

FLAC__StreamEncoderTellStatus on_tell(const FLAC__StreamEncoder*, FLAC__uint64* offset, void* data) {
  auto& sink = *static_cast<Sink*>(data);
  const off_t at = ::lseek(sink.fd, 0, SEEK_CUR);
  if (at < 0) return FLAC__STREAM_ENCODER_TELL_STATUS_ERROR;
  *offset = static_cast<FLAC__uint64>(at);
  return FLAC__STREAM_ENCODER_TELL_STATUS_OK;
}

struct EncoderDeleter {
  void operator()(FLAC__StreamEncoder* e) const { FLAC__stream_encoder_delete(e); }
};

// The encoding proper; the caller turns a failure into the failure path.
std::expected<std::uint64_t, CompressFailure> write_flac(const std::filesystem::path& pcm16, const std::filesystem::path& flac,
                                                         std::uint64_t bytes) {
  std::unique_ptr<FLAC__StreamEncoder, EncoderDeleter> enc(FLAC__stream_encoder_new());
  if (!enc) return std::unexpected(encode_failed("the encoder could not be created"));
  const std::uint64_t n = bytes / 2;
  // Rounds up to whole blocks. With B for kFlacBlock, B + 1 samples give 2B, exactly B stay B, and
  // an empty file gives 0, so the loop below does not run.
  const std::uint64_t p = (n + kFlacBlock - 1) / kFlacBlock * kFlacBlock;
  // The setters must run before the stream is initialised, as they refuse changes afterwards.
  // Whether the values fit together is judged by the init call.
  bool ok = FLAC__stream_encoder_set_channels(enc.get(), 1) && FLAC__stream_encoder_set_bits_per_sample(enc.get(), 16) &&
            FLAC__stream_encoder_set_sample_rate(enc.get(), 16000) && FLAC__stream_encoder_set_blocksize(enc.get(), kFlacBlock) &&
            FLAC__stream_encoder_set_max_lpc_order(enc.get(), 10) && FLAC__stream_encoder_set_qlp_coeff_precision(enc.get(), 15) &&
            FLAC__stream_encoder_set_apodization(enc.get(), "tukey(0.4)") &&
            FLAC__stream_encoder_set_streamable_subset(enc.get(), true) &&
            FLAC__stream_encoder_set_total_samples_estimate(enc.get(), p);
  if (!ok) return std::unexpected(encode_failed("the encoder's configuration is invalid: a setting was refused"));
  std::ifstream in(pcm16, std::ios::binary);
  if (!in) return std::unexpected(path_io(pcm16, std::strerror(errno)));
  std::vector<char> read_buffer(64 * 1024);
  in.rdbuf()->pubsetbuf(read_buffer.data(), static_cast<std::streamsize>(read_buffer.size()));
  Sink sink;
  // O_TRUNC lets a new run replace a FLAC left by an interrupted one.
  sink.fd = ::open(flac.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (sink.fd < 0) return std::unexpected(path_io(flac, std::strerror(errno)));
  // Closes the file on each early return. It holds a reference to sink.fd, so setting that to -1
  // after the explicit close prevents a second close.
  struct Closer {
    int& fd;
    ~Closer() {
      if (fd >= 0) ::close(fd);
    }
  } closer{sink.fd};
  // The callbacks receive &sink, so sink has to stay in place until the encoder has finished.
  const auto init = FLAC__stream_encoder_init_stream(enc.get(), on_write, on_seek, on_tell, nullptr, &sink);
  // The stream's head is written during the set-up: a file that cannot take it (a full disk)
  // is the file's failure, not the encoder's.
  if (init != FLAC__STREAM_ENCODER_INIT_STATUS_OK && !sink.error.empty()) return std::unexpected(path_io(flac, sink.error));
  if (init != FLAC__STREAM_ENCODER_INIT_STATUS_OK) {
    return std::unexpected(encode_failed(fmt::format("the encoder's configuration is invalid: {}", FLAC__StreamEncoderInitStatusString[init])));
  }
  std::array<char, kFlacBlock * 2> block{};
  std::array<FLAC__int32, kFlacBlock> samples{};
  // Counted from whole samples, so an odd trailing byte is never read: 5 bytes give 2 samples and
  // 4 bytes to read.
  std::uint64_t left = n * 2;
  for (std::uint64_t i = 0; i < p / kFlacBlock; ++i) {
    const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(block.size(), left));
    in.read(block.data(), static_cast<std::streamsize>(want));
    // The size was taken before encoding; a file that has shrunk since then fails here and is not
    // padded out with silence.
    if (static_cast<std::size_t>(in.gcount()) != want) return std::unexpected(path_io(pcm16, "the file ended before its size"));
    left -= want;
    // The buffer is reused, so the tail of a short last block must be zeroed or it would repeat
    // samples of the block before. With B + 1 samples, the second block holds one real sample and
    // B - 1 zeros.
    std::fill(block.begin() + static_cast<std::ptrdiff_t>(want), block.end(), 0);
    for (std::size_t k = 0; k < kFlacBlock; ++k) {
      const auto lo = static_cast<std::uint8_t>(block[2 * k]);
      const auto hi = static_cast<std::uint8_t>(block[2 * k + 1]);
      // Little-endian bytes are joined unsigned and then reinterpreted as signed: lo 0xFE and hi
      // 0xFF make 0xFFFE, which is -2.
      samples[k] = static_cast<std::int16_t>(static_cast<std::uint16_t>(lo | (hi << 8)));
    }
    if (!FLAC__stream_encoder_process_interleaved(enc.get(), samples.data(), kFlacBlock)) {
      if (!sink.error.empty()) return std::unexpected(path_io(flac, sink.error));
      return std::unexpected(encode_failed(FLAC__stream_encoder_get_resolved_state_string(enc.get())));
    }
  }
  // Finishing writes the last frame and puts the totals, frame sizes and MD5 signature into
  // the STREAMINFO at the file's head.
  if (!FLAC__stream_encoder_finish(enc.get())) {
    if (!sink.error.empty()) return std::unexpected(path_io(flac, sink.error));
    return std::unexpected(encode_failed(FLAC__stream_encoder_get_resolved_state_string(enc.get())));
  }
  // The FLAC has to be on disk before encode_flac deletes the PCM16, the other copy of the audio.
  if (::fsync(sink.fd) != 0) return std::unexpected(path_io(flac, std::strerror(errno)));
  // close can still report a write error, so its result is checked here and not left to Closer.
  if (::close(sink.fd) != 0) {
    sink.fd = -1;
    return std::unexpected(path_io(flac, std::strerror(errno)));
  }
  sink.fd = -1;
  // The padded count, which the file's header is expected to carry.
  return p;
}

}  // namespace

// The switch covers each kind; the empty string after it is reached only by a value outside the
// enum.
std::string compress_failure_text(const CompressFailure& f) {
  switch (f.kind) {
    case CompressFailure::Kind::PathIo: return f.path + ": " + f.detail;
    case CompressFailure::Kind::EncodeFailed: return "the FLAC encoder could not encode this track: " + f.detail;
    case CompressFailure::Kind::SampleCount:
      return fmt::format("the FLAC carries {} samples, not the {} the PCM16 holds", f.found, f.expected);
  }
  return {};
}

std::string_view track_stem(MeetingTrack track) { return track == MeetingTrack::Microphone ? "mic" : "system"; }

std::expected<std::string, CompressFailure> file_sha256_hex(const std::filesystem::path& path) {
  auto digest = velto_base::digest::sha256_file_hex(path);
  if (!digest) return std::unexpected(path_io(path, digest.error()));
  return *digest;
}

// Reads the first 26 bytes: the marker, a block header, and STREAMINFO up to its sample total. It
// returns that total without decoding audio, so it does not show that the frames are intact.
std::expected<std::uint64_t, CompressFailure> verify_flac_streaminfo(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::array<unsigned char, 26> head{};
  if (!in) return std::unexpected(path_io(path, std::strerror(errno)));
  in.read(reinterpret_cast<char*>(head.data()), head.size());
  if (in.gcount() != static_cast<std::streamsize>(head.size())) {
    return std::unexpected(path_io(path, "the file is shorter than a FLAC stream header"));
  }
  if (std::memcmp(head.data(), "fLaC", 4) != 0) return std::unexpected(encode_failed("the written file does not start with FLAC's marker"));
  const unsigned type = head[4] & 0x7F;
  // A 24-bit big-endian length: bytes 00 00 22 (hex) give 34.
  const unsigned length = (unsigned{head[5]} << 16) | (unsigned{head[6]} << 8) | head[7];
  if (type != 0 || length != 34) {
    return std::unexpected(encode_failed(
        fmt::format("the written file's first metadata block is not a 34-byte STREAMINFO (type {}, {} bytes)", type, length)));
  }
  // The total is 36 bits wide: the low half of byte 21, then bytes 22 to 25. For 16000 samples
  // (0x3E80) the last two bytes are 3E and 80 and the rest are zero.
  std::uint64_t total = head[21] & 0x0F;
  for (int i = 22; i < 26; ++i) total = (total << 8) | head[static_cast<std::size_t>(i)];
  return total;
}

// Pass samples when the real count is known. The header's total, used otherwise, includes the
// silence that write_flac adds to fill the last block.
std::expected<AudioTrackRef, CompressFailure> describe_flac_at_rest(const std::filesystem::path& path, MeetingTrack track,
                                                                    std::optional<std::uint64_t> samples) {
  if (!samples) {
    auto total = verify_flac_streaminfo(path);
    if (!total) return std::unexpected(std::move(total.error()));
    samples = *total;
  }
  std::error_code ec;
  const auto size = std::filesystem::file_size(path, ec);
  if (ec) return std::unexpected(path_io(path, ec.message()));
  auto digest = file_sha256_hex(path);
  if (!digest) return std::unexpected(std::move(digest.error()));
  return AudioTrackRef{track, store::AudioFormat::Flac, name_of(path), *samples, size, std::move(*digest)};
}

std::expected<AudioTrackRef, CompressFailure> describe_pcm16_at_rest(const std::filesystem::path& path, MeetingTrack track) {
  std::error_code ec;
  const auto size = std::filesystem::file_size(path, ec);
  if (ec) return std::unexpected(path_io(path, ec.message()));
  auto digest = file_sha256_hex(path);
  if (!digest) return std::unexpected(std::move(digest.error()));
  // Two bytes make one sample, and an odd last byte is not counted, matching write_flac.
  return AudioTrackRef{track, store::AudioFormat::Pcm16, name_of(path), size / 2, size, std::move(*digest)};
}

// On success the FLAC has replaced the PCM16. If the source's size cannot be read, it returns
// before anything is written and without a kept ref; later failures go through fail.
std::expected<AudioTrackRef, CompressFailure> encode_flac(const std::filesystem::path& pcm16, const std::filesystem::path& flac,
                                                          MeetingTrack track) {
  std::error_code ec;
  const auto size = std::filesystem::file_size(pcm16, ec);
  if (ec) return std::unexpected(path_io(pcm16, ec.message()));
  // Removes the partial or rejected FLAC first, so it cannot be mistaken for a finished track,
  // then attaches a description of the PCM16. If that fails too, the original failure is still the
  // one returned.
  auto fail = [&](CompressFailure f) -> std::expected<AudioTrackRef, CompressFailure> {
    std::error_code ignored;
    std::filesystem::remove(flac, ignored);
    auto kept = describe_pcm16_at_rest(pcm16, track);
    if (kept) {
      f.kept = std::move(*kept);
    } else {
      velto_base::logging::warn(kMeetingLog, "the retained PCM16 could not be described; the failed conversion carries no ref for it",
                                {{"path", pcm16.string()}, {"error", compress_failure_text(kept.error())}});
    }
    return std::unexpected(std::move(f));
  };
  auto p = write_flac(pcm16, flac, size);
  if (!p) return fail(std::move(p.error()));
  auto total = verify_flac_streaminfo(flac);
  if (!total) return fail(std::move(total.error()));
  // Compared with the padded count, since that is what the encoder was fed.
  if (*total != *p) {
    CompressFailure f;
    f.kind = CompressFailure::Kind::SampleCount;
    f.expected = *p;
    f.found = *total;
    return fail(std::move(f));
  }
  // The ref records the real sample count, not the padded one, so a reader can tell where the
  // added silence starts.
  auto ref = describe_flac_at_rest(flac, track, size / 2);
  if (!ref) return fail(std::move(ref.error()));
  // Kept as the last step: up to here each failure can fall back on the PCM16.
  if (!std::filesystem::remove(pcm16, ec) || ec) return fail(path_io(pcm16, ec ? ec.message() : "the file could not be removed"));
  return ref;
}

std::vector<AudioTrackRef> compress_track_to_flac(const std::filesystem::path& meeting_folder,
                                                  const std::optional<ManifestSamples>& manifest,
                                                  const std::vector<MeetingTrack>& still_writing) {
  std::vector<AudioTrackRef> out;
  // Microphone comes before system in the result; a track with neither file is left out.
  for (const MeetingTrack track : {MeetingTrack::Microphone, MeetingTrack::System}) {
    const std::string stem(track_stem(track));
    const auto pcm16 = meeting_folder / (stem + ".pcm16");
    const auto flac = meeting_folder / (stem + ".flac");
    std::expected<AudioTrackRef, CompressFailure> r = std::unexpected(CompressFailure{});
    // A track still being written is only described, because encoding would delete the file under
    // its writer. Its size and digest hold for this moment.
    if (regular_file(pcm16) && std::find(still_writing.begin(), still_writing.end(), track) != still_writing.end()) {
      r = describe_pcm16_at_rest(pcm16, track);
    } else if (regular_file(pcm16)) {
      // A PCM16 wins over a FLAC beside it: the source is deleted last, so finding both means the
      // conversion did not complete, and it is done again.
      r = encode_flac(pcm16, flac, track);
    } else if (regular_file(flac)) {
      std::optional<std::uint64_t> samples;
      if (manifest) {
        for (const auto& [t, n] : *manifest) {
          // With no entry for this track, samples stays empty and the header's total is used.
          if (t == track) samples = n;
        }
      }
      r = describe_flac_at_rest(flac, track, samples);
    } else {
      continue;
    }
    if (r) {
      out.push_back(std::move(*r));
      continue;
    }
    velto_base::logging::error(kMeetingLog, "the post-stop FLAC conversion failed; the PCM16 is kept",
                               {{"track", stem}, {"error", compress_failure_text(r.error())}});
    // A failure on one track does not stop the other. Without a kept ref, the failed track is
    // missing from the result and shows only in the log.
    if (r.error().kept) out.push_back(std::move(*r.error().kept));
  }
  return out;
}

}  // namespace velto_core::meeting::compress
