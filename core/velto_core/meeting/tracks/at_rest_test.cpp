/*
 * Checks both forms of the track reader against small files written into a temporary folder. The
 * PCM cases place known values and odd lengths to test the range limits. The FLAC cases encode a
 * ramp whose values show their position, and use the count of decoded blocks to prove that forward
 * reads do not decode twice.
 */
#include "velto_core/meeting/tracks/at_rest.hpp"

#include <FLAC/stream_encoder.h>

#include <fstream>

#include <gtest/gtest.h>

#include "velto_base/testing/temp_dir.hpp"

namespace velto_core::meeting::tracks {
namespace {

void write_bytes(const std::filesystem::path& p, const std::vector<std::uint8_t>& bytes) {
  std::ofstream(p, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// Sample i holds i modulo 30000, so every read shows where it came from.
std::int32_t ramp(std::uint64_t i) { return static_cast<std::int32_t>(i % 30000); }

// Mono 16-bit with fixed blocks of 4096, which the block counts below rely on: 10000 samples make
// blocks of 4096, 4096 and 1808. A failed ASSERT here leaves this helper but not the calling test.
void write_flac(const std::filesystem::path& p, std::uint64_t samples) {
  FLAC__StreamEncoder* enc = FLAC__stream_encoder_new();
  ASSERT_NE(enc, nullptr);
  FLAC__stream_encoder_set_channels(enc, 1);
  FLAC__stream_encoder_set_bits_per_sample(enc, 16);
  FLAC__stream_encoder_set_sample_rate(enc, 16000);
  FLAC__stream_encoder_set_blocksize(enc, 4096);
  ASSERT_EQ(FLAC__stream_encoder_init_file(enc, p.c_str(), nullptr, nullptr), FLAC__STREAM_ENCODER_INIT_STATUS_OK);
  std::vector<FLAC__int32> pcm(samples);
  for (std::uint64_t i = 0; i < samples; ++i) pcm[i] = ramp(i);
  ASSERT_TRUE(FLAC__stream_encoder_process_interleaved(enc, pcm.data(), static_cast<unsigned>(samples)));
  FLAC__stream_encoder_finish(enc);
  FLAC__stream_encoder_delete(enc);
}

TEST(TrackAtRest, Pcm16RangesAreLimitedToTheFile) {
  velto_base::testing::TempDir dir;
  // An odd length: 500 whole samples and one byte that belongs to none.
  std::vector<std::uint8_t> bytes(1001, 0);
  const std::int16_t values[] = {32767, -32768, 16384};
  for (int i = 0; i < 3; ++i) {
    // Low byte first, as the reader expects.
    bytes[2 * i] = static_cast<std::uint8_t>(static_cast<std::uint16_t>(values[i]) & 0xff);
    bytes[2 * i + 1] = static_cast<std::uint8_t>(static_cast<std::uint16_t>(values[i]) >> 8);
  }
  write_bytes(dir.path() / "mic.pcm16", bytes);
  EXPECT_EQ(*spool_track_sample_count(dir.path(), MeetingTrack::Microphone), 500u);
  EXPECT_EQ(*read_spool_pcm_range(dir.path(), MeetingTrack::Microphone, 0, 3), (std::vector<float>{32767.0f / 32768.0f, -1.0f, 0.5f}));
  struct Case {
    std::uint64_t start, end, total, expected;
  };
  // In order: an end past the file, an empty range, a start past the file's 500 samples, a range
  // with one sample left in the file, and a range cut by the total (100..150) instead of the file.
  const Case cases[] = {{0, 1000, 1000, 500}, {10, 10, 1000, 0}, {600, 700, 1000, 0}, {499, 501, 1000, 1}, {100, 200, 150, 50}};
  for (const auto& c : cases) {
    auto reader = AtRestTrackReader::pcm16(dir.path(), MeetingTrack::Microphone, c.total);
    auto r = reader.read(c.start, c.end);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->size(), c.expected) << c.start << ".." << c.end;
  }
  auto missing = read_spool_pcm_range(dir.path(), MeetingTrack::System, 0, 1);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().path, (dir.path() / "system.pcm16").string());
}

TEST(TrackAtRest, FlacReadsForwardOnceAndReopensToGoBack) {
  velto_base::testing::TempDir dir;
  const auto file = dir.path() / "mic.flac";
  write_flac(file, 10000);
  auto reader = AtRestTrackReader::flac(file, 10000);
  auto a = reader.read(0, 4096);
  auto b = reader.read(4096, 8192);
  ASSERT_TRUE(a && b);
  // Each range matches one encoded block, so two reads decode two blocks.
  EXPECT_EQ(reader.blocks_decoded(), 2u);
  ASSERT_EQ(b->size(), 4096u);
  // Index 5 of the second range is sample 4096 + 5 = 4101.
  EXPECT_EQ((*b)[5], static_cast<float>(ramp(4101)) / 32768.0f);
  // The held block starts at 4096, so sample 0 needs a new decoder. It decodes one block, and the
  // count goes on from 2 to 3.
  auto c = reader.read(0, 10);
  ASSERT_TRUE(c);
  EXPECT_EQ(reader.blocks_decoded(), 3u);
  EXPECT_EQ((*c)[9], static_cast<float>(ramp(9)) / 32768.0f);
  // The end is cut to the total of 10000, leaving 9990..10000.
  auto tail = reader.read(9990, 20000);
  ASSERT_TRUE(tail);
  EXPECT_EQ(tail->size(), 10u);
}

TEST(TrackAtRest, AFlacStreamShorterThanItsTotalGivesWhatItHas) {
  velto_base::testing::TempDir dir;
  const auto file = dir.path() / "system.flac";
  write_flac(file, 1000);
  // The total promises 2000 samples but the stream ends at 1000, so 900..1100 gives 100 samples
  // and no error.
  auto reader = AtRestTrackReader::flac(file, 2000);
  auto r = reader.read(900, 1100);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->size(), 100u);
  // Making the reader succeeds without the file; the read is what fails.
  auto missing = AtRestTrackReader::flac(dir.path() / "none.flac", 10);
  EXPECT_FALSE(missing.read(0, 10));
  // Not FLAC at all: an error, never a crash or a made-up sample.
  write_bytes(dir.path() / "junk.flac", std::vector<std::uint8_t>(5000, 0x5a));
  auto junk = AtRestTrackReader::flac(dir.path() / "junk.flac", 10);
  auto j = junk.read(0, 10);
  // Either outcome passes, an error or an empty result, since the decoder may search to the file's
  // end without finding a frame.
  EXPECT_TRUE(!j || j->empty());
}

}  // namespace
}  // namespace velto_core::meeting::tracks
