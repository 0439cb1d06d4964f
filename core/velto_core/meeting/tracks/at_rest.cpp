/*
 * Reads ranges of a recorded track as floats, either straight from 16-bit PCM bytes or through
 * libFLAC. Both forms cut the range to what exists, so a caller may ask past the end and gets
 * fewer samples. The PCM form opens the file anew for each read and keeps nothing between calls.
 * The FLAC form keeps a decoder and its last block in FlacState, which the decoder's callback
 * fills and read() copies from; going back before that block means starting again from the file's
 * beginning.
 */
#include "velto_core/meeting/tracks/at_rest.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <FLAC/stream_decoder.h>

#include <algorithm>
#include <cerrno>
#include <system_error>

#include "velto_core/meeting/tracks/manifest.hpp"
#include "velto_core/meeting/tracks/spool.hpp"

namespace velto_core::meeting::tracks {
namespace {

// Takes errno at once, so call it before anything else that could change it.
std::error_code at_rest_errno() { return {errno, std::generic_category()}; }

// Closes the descriptor on every return path; the -1 of a failed open is left alone. Keep it a
// plain local: a copy would close the same descriptor twice.
struct RestFd {
  int fd = -1;
  ~RestFd() {
    if (fd >= 0) ::close(fd);
  }
};

// Two bytes make a sample and the division rounds down, so a file of 1001 bytes counts 500 samples
// and its odd last byte is ignored.
std::expected<std::uint64_t, SpoolError> pcm_sample_count(int fd, const std::filesystem::path& path) {
  struct stat st{};
  if (::fstat(fd, &st) != 0) return std::unexpected(spool_path_error(path, at_rest_errno()));
  return static_cast<std::uint64_t>(st.st_size) / 2;
}

}  // namespace

std::expected<std::vector<float>, SpoolError> read_spool_pcm_range(const std::filesystem::path& folder, MeetingTrack track,
                                                                   std::uint64_t start, std::uint64_t end) {
  const auto path = spool_track_path(folder, track);
  RestFd f{::open(path.c_str(), O_RDONLY | O_CLOEXEC)};
  if (f.fd < 0) return std::unexpected(spool_path_error(path, at_rest_errno()));
  auto count = pcm_sample_count(f.fd, path);
  if (!count) return std::unexpected(std::move(count.error()));
  const std::uint64_t s = std::min(start, *count);
  const std::uint64_t e = std::min(end, *count);
  std::vector<float> out;
  // Covers empty, reversed and past-the-end ranges: with 500 samples held, 600..700 gives e = 500
  // and returns nothing. Past this line start < e, so e - s cannot wrap below zero.
  if (start >= e) return out;
  out.reserve(static_cast<std::size_t>(e - s));
  std::vector<std::uint8_t> buf(65536);
  std::uint64_t offset = s * 2;
  std::uint64_t left = (e - s) * 2;
  while (left > 0) {
    const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(left, buf.size()));
    // Reads at an explicit offset and may return less than asked; the loop then goes on from where
    // it stopped.
    const auto n = ::pread(f.fd, buf.data(), want, static_cast<off_t>(offset));
    if (n < 0) {
      // A signal interrupted the read before it took anything, so the same offset is tried again.
      if (errno == EINTR) continue;
      return std::unexpected(spool_path_error(path, at_rest_errno()));
    }
    // Shorter now than a moment ago: the file was cut under us.
    if (n == 0 || n % 2 != 0) return std::unexpected(spool_path_error(path, "the file ended before the samples it held a moment ago"));
    for (std::size_t i = 0; i + 1 < static_cast<std::size_t>(n); i += 2) {
      // Low byte first, whatever the machine's own order: bytes 0x00 0x40 make 16384, which
      // becomes 0.5. Dividing by 32768 puts -32768 at exactly -1.0 and keeps 32767 just under 1.0.
      const auto v = static_cast<std::int16_t>(static_cast<std::uint16_t>(buf[i] | (buf[i + 1] << 8)));
      out.push_back(static_cast<float>(v) / 32768.0f);
    }
    offset += static_cast<std::uint64_t>(n);
    left -= static_cast<std::uint64_t>(n);
  }
  return out;
}

std::expected<std::uint64_t, SpoolError> spool_track_sample_count(const std::filesystem::path& folder, MeetingTrack track) {
  const auto path = spool_track_path(folder, track);
  RestFd f{::open(path.c_str(), O_RDONLY | O_CLOEXEC)};
  if (f.fd < 0) return std::unexpected(spool_path_error(path, at_rest_errno()));
  return pcm_sample_count(f.fd, path);
}

// The decoder holds this object's address as its callback argument, so an open state must stay
// where it is on the heap.
struct AtRestTrackReader::FlacState {
  FLAC__StreamDecoder* decoder = nullptr;
  std::vector<std::int32_t> block;
  std::uint64_t first = 0;
  std::uint64_t blocks_decoded = 0;
  unsigned bits = 16;
  bool got_frame = false;

  ~FlacState() { close(); }
  // Clearing the pointer makes a second call harmless, which matters because read() closes a state
  // that its destructor closes again.
  void close() {
    if (decoder) {
      FLAC__stream_decoder_finish(decoder);
      FLAC__stream_decoder_delete(decoder);
      decoder = nullptr;
    }
  }

  static FLAC__StreamDecoderWriteStatus on_frame(const FLAC__StreamDecoder*, const FLAC__Frame* frame,
                                                 const FLAC__int32* const buffer[], void* self) {
    auto& st = *static_cast<FlacState*>(self);
    const auto& h = frame->header;
    // The block's position on the track: frame number 2 with blocks of 4096 samples starts at
    // sample 8192.
    st.first = h.number_type == FLAC__FRAME_NUMBER_TYPE_SAMPLE_NUMBER ? h.number.sample_number
                                                                       : static_cast<std::uint64_t>(h.number.frame_number) * h.blocksize;
    st.bits = h.bits_per_sample == 0 ? 16 : h.bits_per_sample;
    // Keeps the first channel and copies it, because the decoder's buffers are good only during
    // the callback.
    st.block.assign(buffer[0], buffer[0] + h.blocksize);
    st.got_frame = true;
    ++st.blocks_decoded;
    return FLAC__STREAM_DECODER_WRITE_STATUS_CONTINUE;
  }
  static void on_metadata(const FLAC__StreamDecoder*, const FLAC__StreamMetadata*, void*) {}
  // Nothing is recorded here; a jump in block positions that decoding leaves behind is filled with
  // silence by read().
  static void on_error(const FLAC__StreamDecoder*, FLAC__StreamDecoderErrorStatus, void*) {}
};

namespace {

std::string flac_state_text(FLAC__StreamDecoder* d) {
  return std::string("the FLAC decoder stopped: ") + FLAC__StreamDecoderStateString[FLAC__stream_decoder_get_state(d)];
}

// On success the caller owns the decoder, and st must outlive it at the same address. A decoder
// whose start failed is deleted here.
std::expected<FLAC__StreamDecoder*, std::string> open_flac_decoder(const std::filesystem::path& file, AtRestTrackReader::FlacState& st) {
  FLAC__StreamDecoder* d = FLAC__stream_decoder_new();
  if (!d) return std::unexpected(std::string("the FLAC decoder could not be made"));
  const auto status = FLAC__stream_decoder_init_file(d, file.c_str(), &AtRestTrackReader::FlacState::on_frame,
                                                     &AtRestTrackReader::FlacState::on_metadata,
                                                     &AtRestTrackReader::FlacState::on_error, &st);
  if (status != FLAC__STREAM_DECODER_INIT_STATUS_OK) {
    FLAC__stream_decoder_delete(d);
    return std::unexpected(file.string() + ": " + FLAC__StreamDecoderInitStatusString[status]);
  }
  return d;
}

}  // namespace

AtRestTrackReader AtRestTrackReader::pcm16(std::filesystem::path folder, MeetingTrack track, std::uint64_t total) {
  AtRestTrackReader r;
  r.total_ = total;
  r.path_ = std::move(folder);
  r.track_ = track;
  return r;
}

// Nothing is opened until the first read, so a missing file shows up there. A non-null flac_ is
// what marks the FLAC form.
AtRestTrackReader AtRestTrackReader::flac(std::filesystem::path file, std::uint64_t total) {
  AtRestTrackReader r;
  r.total_ = total;
  r.path_ = std::move(file);
  r.flac_ = std::make_unique<FlacState>();
  return r;
}

// Defaulted here because FlacState is complete only in this file. Moving the reader moves the
// pointer and not the state, so the callbacks' address holds.
AtRestTrackReader::AtRestTrackReader(AtRestTrackReader&&) noexcept = default;
AtRestTrackReader& AtRestTrackReader::operator=(AtRestTrackReader&&) noexcept = default;
AtRestTrackReader::~AtRestTrackReader() = default;

std::uint64_t AtRestTrackReader::blocks_decoded() const { return flac_ ? flac_->blocks_decoded : 0; }

std::expected<std::vector<float>, std::string> AtRestTrackReader::read(std::uint64_t start, std::uint64_t end) {
  std::uint64_t s = std::min(start, total_);
  const std::uint64_t e = std::min(end, total_);
  if (!flac_) {
    auto r = read_spool_pcm_range(path_, track_, s, e);
    if (!r) return std::unexpected(spool_error_fmt(r.error()));
    return std::move(*r);
  }
  auto& st = *flac_;
  std::vector<float> out;
  if (s >= e) return out;
  // The decoder is only run forward, so a start before the held block needs a new one.
  if (!st.decoder || s < st.first) {
    // A fresh decoder from the file's start; the old one stays when that fails.
    auto fresh = std::make_unique<FlacState>();
    auto d = open_flac_decoder(path_, *fresh);
    if (!d) return std::unexpected(d.error());
    fresh->decoder = *d;
    // Carried over so that the count covers the reader's whole life and not just the newest
    // decoder.
    fresh->blocks_decoded = st.blocks_decoded;
    st.close();
    // The callbacks hold the address of the state they were made with: keep that one.
    flac_ = std::move(fresh);
  }
  // Taken again because st refers to the state that was just replaced.
  auto& cur = *flac_;
  // The cap keeps a very long range from claiming all its memory up front; the vector still grows
  // beyond it.
  out.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(e - s, 1u << 24)));
  while (s < e) {
    const std::uint64_t count = cur.block.size();
    if (cur.got_frame && s >= cur.first && s < cur.first + count) {
      const std::uint64_t stop = std::min(e, cur.first + count);
      // Full scale for the block's depth: 16 bits give 1 << 15 = 32768. The clamp keeps the shift
      // between 0 and 31.
      const float scale = static_cast<float>(std::uint64_t{1} << (std::clamp(cur.bits, 1u, 32u) - 1));
      for (std::uint64_t i = s - cur.first; i < stop - cur.first; ++i) out.push_back(static_cast<float>(cur.block[i]) / scale);
      s = stop;
      continue;
    }
    // Wanting 5000..10000 with the next block at 8192 adds 3192 zeros, and the branch above then
    // serves the rest from 8192.
    if (cur.got_frame && cur.first > s) {
      // A block beyond the wanted sample (a stream with frames missing): those samples are
      // silence here, and nothing outside the block is read.
      const std::uint64_t stop = std::min(e, cur.first);
      out.insert(out.end(), static_cast<std::size_t>(stop - s), 0.0f);
      s = stop;
      continue;
    }
    cur.block.clear();
    cur.got_frame = false;
    // One step may handle metadata and deliver no block, so it repeats until on_frame has run. The
    // stream's end is no error: what was gathered so far is returned.
    for (;;) {
      if (!FLAC__stream_decoder_process_single(cur.decoder)) {
        cur.block.clear();
        cur.got_frame = false;
        return std::unexpected(flac_state_text(cur.decoder));
      }
      if (cur.got_frame) break;
      if (FLAC__stream_decoder_get_state(cur.decoder) == FLAC__STREAM_DECODER_END_OF_STREAM) return out;
    }
  }
  return out;
}

}  // namespace velto_core::meeting::tracks
