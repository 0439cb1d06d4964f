#include "velto_core/meeting/compress/compress.hpp"

#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>

#include "velto_base/logging/log.hpp"
#include "velto_base/testing/temp_dir.hpp"

namespace velto_core::meeting::compress {
namespace {

namespace fs = std::filesystem;

std::vector<std::int16_t> speechlike(std::size_t n) {
  std::vector<std::int16_t> out(n);
  for (std::size_t i = 0; i < n; ++i) {
    const double t = static_cast<double>(i) / 16000.0;
    out[i] = static_cast<std::int16_t>(8000 * std::sin(2 * M_PI * 180 * t) + 3000 * std::sin(2 * M_PI * 1230 * t) + (i * 7919 % 61) - 30);
  }
  return out;
}

void write_pcm(const fs::path& p, const std::vector<std::int16_t>& samples, bool odd_byte = false) {
  std::ofstream out(p, std::ios::binary);
  out.write(reinterpret_cast<const char*>(samples.data()), static_cast<std::streamsize>(samples.size() * 2));
  if (odd_byte) out.put('\x7f');
}

std::string read_all(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class CompressTest : public ::testing::Test {
 protected:
  fs::path folder() const { return dir.path(); }
  velto_base::testing::TempDir dir;
};

TEST_F(CompressTest, TrackBecomesAVerifiedFlacThatDecodesToTheSameSamples) {
  const auto samples = speechlike(5000);  // 10,000 bytes: two blocks
  write_pcm(folder() / "mic.pcm16", samples, true);  // the odd last byte takes no part
  const auto refs = compress_track_to_flac(folder(), std::nullopt, {});
  ASSERT_EQ(refs.size(), 1U);
  const auto& r = refs[0];
  EXPECT_EQ(r.format, store::AudioFormat::Flac);
  EXPECT_EQ(r.file, "mic.flac");
  EXPECT_EQ(r.samples, 5000U);
  EXPECT_EQ(r.bytes, fs::file_size(folder() / "mic.flac"));
  EXPECT_EQ(r.sha256, *file_sha256_hex(folder() / "mic.flac"));
  EXPECT_FALSE(fs::exists(folder() / "mic.pcm16"));
  EXPECT_EQ(*verify_flac_streaminfo(folder() / "mic.flac"), 8192U);

  const std::string bytes = read_all(folder() / "mic.flac");
  EXPECT_EQ(static_cast<unsigned char>(bytes[4]), 0x80U);  // STREAMINFO, the last and only block
  EXPECT_EQ(static_cast<unsigned char>(bytes[42]), 0xFFU);  // the first frame follows at once
  EXPECT_EQ(static_cast<unsigned char>(bytes[43]) & 0xFE, 0xF8U);

  // The flac tool accepts it (MD5 included) and decodes the samples, zeros after them.
  const std::string flac = (folder() / "mic.flac").string();
  const std::string raw = (folder() / "decoded.raw").string();
  ASSERT_EQ(std::system(("flac -s -t '" + flac + "'").c_str()), 0);
  ASSERT_EQ(std::system(("flac -s -d --force-raw-format --endian=little --sign=signed -o '" + raw + "' '" + flac + "'").c_str()), 0);
  const std::string decoded = read_all(raw);
  ASSERT_EQ(decoded.size(), 8192U * 2);
  EXPECT_EQ(std::memcmp(decoded.data(), samples.data(), samples.size() * 2), 0);
  EXPECT_EQ(decoded.find_first_not_of('\0', samples.size() * 2), std::string::npos);
}

TEST_F(CompressTest, EdgeCasesOfThePass) {
  // Shorter than one sample: no frame, STREAMINFO reports nothing.
  { std::ofstream(folder() / "mic.pcm16", std::ios::binary).put('\x01'); }
  // Still being written: described as it is, nothing encoded or removed.
  write_pcm(folder() / "system.pcm16", speechlike(100));
  auto refs = compress_track_to_flac(folder(), std::nullopt, {MeetingTrack::System});
  ASSERT_EQ(refs.size(), 2U);
  EXPECT_EQ(refs[0].samples, 0U);
  EXPECT_EQ(*verify_flac_streaminfo(folder() / "mic.flac"), 0U);
  EXPECT_EQ(std::system(("flac -s -t '" + (folder() / "mic.flac").string() + "'").c_str()), 0);
  EXPECT_EQ(refs[1].format, store::AudioFormat::Pcm16);
  EXPECT_EQ(refs[1].samples, 100U);
  EXPECT_FALSE(fs::exists(folder() / "system.flac"));
  EXPECT_TRUE(fs::exists(folder() / "system.pcm16"));

  // A FLAC alone, from an earlier pass: the manifest's count when it has one, else STREAMINFO's.
  fs::remove(folder() / "system.pcm16");
  fs::remove(folder() / "mic.flac");
  write_pcm(folder() / "system.pcm16", speechlike(5000));
  ASSERT_EQ(compress_track_to_flac(folder(), std::nullopt, {}).size(), 1U);
  EXPECT_EQ(compress_track_to_flac(folder(), std::nullopt, {})[0].samples, 8192U);
  EXPECT_EQ(compress_track_to_flac(folder(), ManifestSamples{{MeetingTrack::System, 5000}}, {})[0].samples, 5000U);

  // A folder in the PCM16's place counts as no file.
  fs::create_directory(folder() / "mic.pcm16");
  EXPECT_EQ(compress_track_to_flac(folder(), std::nullopt, {}).size(), 1U);

  // Not a FLAC stream: refused with the marker's sentence.
  { std::ofstream(folder() / "bad.flac", std::ios::binary) << std::string(40, 'x'); }
  EXPECT_EQ(compress_failure_text(verify_flac_streaminfo(folder() / "bad.flac").error()),
            "the FLAC encoder could not encode this track: the written file does not start with FLAC's marker");
}

// Runs the pass over one second of microphone audio in `folder` after `fill` has left the disk
// no room; writes what the pass logged as its failure to `out`.
template <class Fill>
void compress_on_a_full_disk(const fs::path& folder, int out, Fill fill) {
  velto_base::logging::CaptureSink logs;
  write_pcm(folder / "mic.pcm16", speechlike(16000));
  fill();
  const auto refs = compress_track_to_flac(folder, std::nullopt, {});
  std::string text = refs.size() == 1 && refs[0].format == store::AudioFormat::Pcm16 ? "kept: " : "not kept: ";
  const auto failed = logs.find("the post-stop FLAC conversion failed; the PCM16 is kept");
  text += failed.empty() ? std::string("no failure logged") : failed[0].field("error");
  (void)!::write(out, text.data(), text.size());
}

// A full disk is named as one. The pass runs in a child process on a small tmpfs of its own
// mount namespace; where none can be made, the flac file is a link to /dev/full, whose writes
// the kernel refuses with the same error.
TEST_F(CompressTest, AFullDiskIsReportedAsAFullDisk) {
  const fs::path disk = folder() / "disk";
  fs::create_directory(disk);
  int pipe_fds[2];
  ASSERT_EQ(::pipe(pipe_fds), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::close(pipe_fds[0]);
    const bool private_mounts = ::unshare(::geteuid() == 0 ? CLONE_NEWNS : CLONE_NEWUSER | CLONE_NEWNS) == 0 &&
                                ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
                                ::mount("velto-full-disk", disk.c_str(), "tmpfs", 0, "size=64k,mode=0700") == 0;
    if (private_mounts) {
      compress_on_a_full_disk(disk, pipe_fds[1], [&] {
        std::ofstream filler(disk / "filler", std::ios::binary);
        const std::string chunk(4096, 'x');
        while (filler.write(chunk.data(), static_cast<std::streamsize>(chunk.size()))) filler.flush();
      });
    } else {
      compress_on_a_full_disk(disk, pipe_fds[1], [&] { fs::create_symlink("/dev/full", disk / "mic.flac"); });
    }
    ::close(pipe_fds[1]);
    _exit(0);
  }
  ::close(pipe_fds[1]);
  std::string text;
  char buf[512];
  for (ssize_t n; (n = ::read(pipe_fds[0], buf, sizeof buf)) > 0;) text.append(buf, static_cast<std::size_t>(n));
  ::close(pipe_fds[0]);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(text, "kept: " + (disk / "mic.flac").string() + ": " + std::strerror(ENOSPC));
}

}  // namespace
}  // namespace velto_core::meeting::compress
