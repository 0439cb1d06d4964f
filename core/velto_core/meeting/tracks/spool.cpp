#include "velto_core/meeting/tracks/spool.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <optional>
#include <system_error>

#include "velto_base/logging/log.hpp"
#include "velto_core/meeting/store/folders.hpp"

namespace velto_core::meeting::tracks {
namespace {

namespace vthread = velto_base::thread;
using Steady = std::chrono::steady_clock;

constexpr std::string_view kSpoolLog = "velto_core::meeting";
constexpr std::size_t kSpoolBufferBytes = 65536;
constexpr std::size_t kSpoolPieceSamples = 4096;

std::error_code errno_code() { return {errno, std::generic_category()}; }

// A write-only file; a block's zero fill and samples are gathered so that they go to the
// kernel in one write.
class SpoolPcmFile {
 public:
  SpoolPcmFile(int fd, std::filesystem::path path) : fd_(fd), path_(std::move(path)) { buf_.reserve(kSpoolBufferBytes); }
  SpoolPcmFile(const SpoolPcmFile&) = delete;
  SpoolPcmFile& operator=(const SpoolPcmFile&) = delete;
  ~SpoolPcmFile() {
    if (fd_ >= 0) ::close(fd_);
  }

  std::expected<void, SpoolError> write(const std::uint8_t* data, std::size_t n) {
    if (buf_.size() + n > kSpoolBufferBytes) {
      if (auto f = flush(); !f) return f;
    }
    buf_.insert(buf_.end(), data, data + n);
    return {};
  }
  std::expected<void, SpoolError> flush() {
    std::size_t done = 0;
    while (done < buf_.size()) {
      const auto n = ::write(fd_, buf_.data() + done, buf_.size() - done);
      if (n < 0) {
        if (errno == EINTR) continue;
        // What did reach the file stays; the rest is not offered again.
        buf_.clear();
        return std::unexpected(spool_path_error(path_, errno_code()));
      }
      done += static_cast<std::size_t>(n);
    }
    buf_.clear();
    return {};
  }
  std::expected<void, SpoolError> sync() {
    if (::fdatasync(fd_) != 0) return std::unexpected(spool_path_error(path_, errno_code()));
    return {};
  }

 private:
  int fd_;
  std::filesystem::path path_;
  std::vector<std::uint8_t> buf_;
};

class SpoolTrackWriter {
 public:
  SpoolTrackWriter(std::shared_ptr<Spool> spool, MeetingTrack track, std::unique_ptr<SpoolPcmFile> file,
                   vthread::Receiver<TrackBlock> blocks, vthread::Sender<SpoolTrackReport> report, SpoolWriterTiming timing)
      : spool_(std::move(spool)),
        track_(track),
        file_(std::move(file)),
        blocks_(std::move(blocks)),
        report_(std::move(report)),
        timing_(timing),
        last_checkpoint_(Steady::now()),
        last_sync_(last_checkpoint_) {}

  void run() {
    SpoolState final_state{.kind = SpoolStateKind::Stopped};
    for (;;) {
      const auto deadline = std::max(std::min(last_sync_ + timing_.sync_every, last_checkpoint_ + timing_.checkpoint_every),
                                     Steady::now() + std::chrono::milliseconds(1));
      TrackBlock block;
      const auto got = blocks_.recv_until(deadline, block);
      if (got == vthread::RecvStatus::Closed) break;
      std::expected<void, SpoolError> step;
      if (got == vthread::RecvStatus::Value) step = handle_and_write(block);
      if (step) step = periodic();
      if (!step) {
        const auto text = spool_error_fmt(step.error());
        velto_base::logging::error(kSpoolLog, "spooling stopped; transcription continues and the track is marked incomplete",
                                   {{"track", track_file_stem(track_)}, {"at_ms", host_ms_}, {"error", text}});
        incomplete_ = true;
        final_state = SpoolState::failed(host_ms_, text);
        // No further blocks: the fan sees the consumer gone.
        blocks_.release();
        break;
      }
    }
    finish(final_state);
  }

 private:
  SpoolTrackState entry(const SpoolState& state) const {
    auto s = fresh_track_state(track_);
    s.samples = written_;
    s.host_ms = host_ms_;
    s.gaps = gaps_;
    s.incomplete = incomplete_;
    s.state = state;
    return s;
  }

  void add_gap(SampleRange range, GapReason reason) {
    if (range.end <= range.start) return;
    if (reason == GapReason::TapDrop) incomplete_ = true;
    if (!gaps_.empty() && gaps_.back().reason == reason && gaps_.back().range.end == range.start) {
      gaps_.back().range.end = range.end;
      return;
    }
    gaps_.push_back({range, reason});
  }

  // [written, to): what the fan skipped while paused is a paused gap, the rest was lost.
  void record_missing(std::uint64_t to, const std::optional<SampleRange>& paused) {
    const std::uint64_t from = written_;
    if (paused) {
      const std::uint64_t ps = std::clamp(paused->start, from, to);
      const std::uint64_t pe = std::clamp(paused->end, ps, to);
      if (pe > ps) {
        add_gap({from, ps}, GapReason::TapDrop);
        add_gap({ps, pe}, GapReason::Paused);
        add_gap({pe, to}, GapReason::TapDrop);
        return;
      }
    }
    add_gap({from, to}, GapReason::TapDrop);
  }

  std::expected<void, SpoolError> handle(const TrackBlock& block) {
    const std::uint64_t n = block.samples.size();
    if (block.start < written_) return std::unexpected(SpoolError::chunk_out_of_order(written_, block.start));
    if (block.start > written_) {
      record_missing(block.start, block.paused_before);
      static constexpr std::array<std::uint8_t, 8192> kZeros{};
      std::uint64_t bytes = (block.start - written_) * 2;
      while (bytes > 0) {
        const auto piece = static_cast<std::size_t>(std::min<std::uint64_t>(bytes, kZeros.size()));
        if (auto w = file_->write(kZeros.data(), piece); !w) return w;
        bytes -= piece;
      }
      written_ = block.start;
    }
    if (block.synthesized && n > 0) add_gap({block.start, block.start + n}, GapReason::Synthesized);
    std::array<std::uint8_t, kSpoolPieceSamples * 2> scratch{};
    for (std::size_t at = 0; at < block.samples.size(); at += kSpoolPieceSamples) {
      const std::size_t count = std::min(kSpoolPieceSamples, block.samples.size() - at);
      for (std::size_t i = 0; i < count; ++i) {
        const auto v = static_cast<std::uint16_t>(pcm16_from_float(block.samples[at + i]));
        scratch[2 * i] = static_cast<std::uint8_t>(v & 0xff);
        scratch[2 * i + 1] = static_cast<std::uint8_t>(v >> 8);
      }
      if (auto w = file_->write(scratch.data(), count * 2); !w) return w;
    }
    written_ += n;
    host_ms_ = block.at_ms;
    return {};
  }

  // Each block reaches the kernel before the next is taken: a killed process loses at most the
  // one it was writing, as the page cache outlives it.
  std::expected<void, SpoolError> handle_and_write(const TrackBlock& block) {
    if (auto h = handle(block); !h) return h;
    return file_->flush();
  }

  std::expected<void, SpoolError> periodic() {
    const auto now = Steady::now();
    if (now - last_checkpoint_ >= timing_.checkpoint_every) {
      // A manifest that cannot be rewritten costs no audio: the files still take it, and the
      // next checkpoint tries again.
      if (auto u = spool_->update(entry(SpoolState{})); !u) {
        if (manifest_failures_++ == 0) {
          velto_base::logging::warn(kSpoolLog,
                                    "the spool manifest could not be rewritten; the audio is still spooled and the manifest is "
                                    "tried again at the next checkpoint",
                                    {{"track", track_file_stem(track_)}, {"error", spool_error_fmt(u.error())}});
        }
      } else if (manifest_failures_ != 0) {
        velto_base::logging::info(kSpoolLog, "the spool manifest is rewritten again",
                                  {{"track", track_file_stem(track_)}, {"failed_checkpoints", manifest_failures_}});
        manifest_failures_ = 0;
      }
      last_checkpoint_ = now;
    }
    if (now - last_sync_ >= timing_.sync_every) {
      if (auto s = file_->sync(); !s) return s;
      last_sync_ = now;
    }
    return {};
  }

  void finish(const SpoolState& final_state) {
    auto done = file_->flush();
    if (done) done = file_->sync();
    if (done) done = spool_->update(entry(final_state));
    if (!done) {
      velto_base::logging::error(kSpoolLog, "the spool's final flush or checkpoint failed",
                                 {{"track", track_file_stem(track_)}, {"error", spool_error_fmt(done.error())}});
    }
    (void)report_.try_send(SpoolTrackReport{track_, written_, host_ms_, gaps_, incomplete_, final_state});
    file_.reset();
  }

  std::shared_ptr<Spool> spool_;
  MeetingTrack track_;
  std::unique_ptr<SpoolPcmFile> file_;
  vthread::Receiver<TrackBlock> blocks_;
  vthread::Sender<SpoolTrackReport> report_;
  SpoolWriterTiming timing_;
  std::uint64_t written_ = 0;
  std::uint64_t host_ms_ = 0;
  std::vector<SpoolGap> gaps_;
  bool incomplete_ = false;
  std::uint64_t manifest_failures_ = 0;
  Steady::time_point last_checkpoint_;
  Steady::time_point last_sync_;
};

}  // namespace

std::expected<void, SpoolError> Spool::update(const SpoolTrackState& entry) {
  velto_base::sync::LockGuard lock(mu_);
  auto it = std::find_if(manifest_.tracks.begin(), manifest_.tracks.end(),
                         [&](const SpoolTrackState& s) { return s.track == entry.track; });
  if (it != manifest_.tracks.end()) {
    *it = entry;
  } else {
    manifest_.tracks.push_back(entry);
  }
  return write_spool_manifest(folder_, manifest_);
}

SpoolManifest Spool::snapshot() const {
  velto_base::sync::LockGuard lock(mu_);
  return manifest_;
}

std::filesystem::path spool_track_path(const std::filesystem::path& folder, MeetingTrack track) {
  return folder / track_pcm_file(track);
}

std::int16_t pcm16_from_float(float x) {
  if (std::isnan(x)) return 0;
  const double scaled = std::round(static_cast<double>(x) * 32768.0);
  return static_cast<std::int16_t>(std::clamp(scaled, -32768.0, 32767.0));
}

std::expected<std::shared_ptr<Spool>, SpoolError> create_meeting_spool(const std::filesystem::path& meetings_folder,
                                                                       std::string_view meeting_id) {
  auto folder = store::meeting_folder_path(meetings_folder, meeting_id);
  if (!folder) return std::unexpected(spool_path_error(meetings_folder / std::string(meeting_id), folder.error().text()));
  std::error_code ec;
  if (std::filesystem::exists(*folder / kManifestFile, ec)) return std::unexpected(SpoolError::already_exists(*folder));
  if (auto made = store::create_meeting_folder(meetings_folder, meeting_id); !made) {
    return std::unexpected(spool_path_error(*folder, made.error().text()));
  }
  SpoolManifest manifest;
  manifest.meeting_id = std::string(meeting_id);
  manifest.tracks = {fresh_track_state(MeetingTrack::Microphone), fresh_track_state(MeetingTrack::System)};
  if (auto w = write_spool_manifest(*folder, manifest); !w) return std::unexpected(std::move(w.error()));
  return std::make_shared<Spool>(std::move(*folder), std::move(manifest));
}

std::expected<SpoolWriterHandle, SpoolError> spawn_spool_writer(std::shared_ptr<Spool> spool, MeetingTrack track,
                                                                vthread::Receiver<TrackBlock> blocks, SpoolWriterTiming timing) {
  const auto path = spool_track_path(spool->folder(), track);
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return std::unexpected(spool_path_error(path, errno_code()));
  auto file = std::make_unique<SpoolPcmFile>(fd, path);
  if (::fchmod(fd, 0600) != 0) return std::unexpected(spool_path_error(path, errno_code()));
  auto [report_tx, report_rx] = vthread::make_channel<SpoolTrackReport>();
  auto writer = std::make_shared<SpoolTrackWriter>(std::move(spool), track, std::move(file), std::move(blocks),
                                                   std::move(report_tx), timing);
  auto thread = vthread::spawn(std::string("velto-spool-") + std::string(track_file_stem(track)), [writer] { writer->run(); });
  if (!thread) return std::unexpected(spool_path_error(path, thread.error()));
  return SpoolWriterHandle{track, std::move(report_rx), std::move(*thread)};
}

std::expected<SpoolTrackReport, SpoolError> stop_spool_writer(SpoolWriterHandle handle, std::chrono::nanoseconds timeout) {
  const auto now = Steady::now();
  const auto deadline = timeout >= Steady::time_point::max() - now ? Steady::time_point::max()
                                                                   : now + std::chrono::duration_cast<Steady::duration>(timeout);
  SpoolTrackReport report;
  const auto got = handle.reports.recv_until(deadline, report);
  if (got == vthread::RecvStatus::Value) {
    if (auto joined = handle.thread.join(); !joined) {
      return std::unexpected(SpoolError::writer_panicked("the spool writer thread panicked after reporting"));
    }
    return report;
  }
  if (got == vthread::RecvStatus::Closed) {
    auto joined = handle.thread.join();
    return std::unexpected(SpoolError::writer_panicked(joined ? std::string("the spool writer ended without reporting") : joined.error()));
  }
  const auto waited_ms = std::chrono::duration_cast<std::chrono::milliseconds>(timeout).count();
  velto_base::logging::error(kSpoolLog,
                             "the spool writer did not stop in time; the session's stop sequence continues without it (it "
                             "may hold the file open until the disk unblocks)",
                             {{"track", track_file_stem(handle.track)}, {"waited_ms", waited_ms}});
  SpoolError e{.kind = SpoolError::Kind::StopTimeout};
  e.waited = timeout;
  e.late_writer = std::make_shared<LateWriter>(std::move(handle.thread));
  return std::unexpected(std::move(e));
}

LateWriter::~LateWriter() {
  if (!thread.joinable() || thread.join_for(kLastWait)) return;
  velto_base::logging::error(kSpoolLog, "a spool writer still had not stopped when its meeting let go of it; it is left to end alone",
                             {{"thread", thread.name()}, {"waited_ms", std::chrono::duration_cast<std::chrono::milliseconds>(kLastWait).count()}});
  thread.detach();
}

}  // namespace velto_core::meeting::tracks
