/*
 * Spools each track's audio to a PCM16 file while a second thread keeps the manifest and the
 * flushes going. The fan calls SpoolTap, which fills holes with silence, writes the samples and
 * publishes its progress under a lock it does not wait for between blocks. SpoolCheckpoints copies
 * that progress at intervals into the Spool, which rewrites the manifest for all tracks. Letting
 * go of the tap closes the wake channel; the writer then flushes, records the final state and
 * sends one report, which stop_spool_writer waits for. The tap must therefore be released before a
 * stop can succeed in the normal case.
 */
#include "velto_core/meeting/tracks/spool.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <optional>
#include <system_error>
#include <variant>

#include "velto_base/logging/log.hpp"
#include "velto_core/meeting/store/folders.hpp"

namespace velto_core::meeting::tracks {
namespace {

namespace vthread = velto_base::thread;
using Steady = std::chrono::steady_clock;

constexpr std::string_view kSpoolLog = "velto_core::meeting";
// One piece is 4096 samples, or 8192 bytes; it sizes both the conversion buffer and the block of
// zeros.
constexpr std::size_t kSpoolPieceSamples = 4096;

std::error_code errno_code() { return {errno, std::generic_category()}; }

// The track's PCM16 file: the fan's tap writes it, the writer thread makes it durable.
class SpoolPcmFile {
 public:
  // Takes over the descriptor and closes it on destruction, which is why copying is ruled out: two
  // owners would close it twice.
  SpoolPcmFile(int fd, std::filesystem::path path) : fd_(fd), path_(std::move(path)) {}
  SpoolPcmFile(const SpoolPcmFile&) = delete;
  SpoolPcmFile& operator=(const SpoolPcmFile&) = delete;
  ~SpoolPcmFile() { ::close(fd_); }

  // Straight to the kernel: a killed process leaves what reached it in the page cache. What
  // did reach the file on a failure stays.
  std::expected<void, SpoolError> write_all(const std::uint8_t* data, std::size_t n) const {
    // A short write moves the pointer on and tries again with the rest; with n of 0 no call is
    // made and the result is success.
    while (n > 0) {
      const auto w = ::write(fd_, data, n);
      if (w < 0) {
        if (errno == EINTR) continue;
        return std::unexpected(spool_path_error(path_, errno_code()));
      }
      data += w;
      n -= static_cast<std::size_t>(w);
    }
    return {};
  }
  std::expected<void, SpoolError> sync() const {
    if (::fdatasync(fd_) != 0) return std::unexpected(spool_path_error(path_, errno_code()));
    return {};
  }

 private:
  const int fd_;
  const std::filesystem::path path_;
};

// What the tap has put into the file; the writer's copy may lag behind the file, never run
// ahead of it.
struct SpoolProgress {
  std::uint64_t written = 0;
  std::uint64_t host_ms = 0;
  std::vector<SpoolGap> gaps;
  bool incomplete = false;
  std::optional<std::string> failure;  // the tap stopped on this error
};

// Held by both the tap and the writer thread, so the file stays open until the later of the two
// lets go. The file is used without the mutex: the tap writes and the writer syncs through a
// descriptor that does not change. The mutex covers the progress alone.
struct SpoolTrackShared {
  SpoolTrackShared(std::shared_ptr<Spool> s, MeetingTrack t, int fd, std::filesystem::path path)
      : spool(std::move(s)), track(t), file(fd, std::move(path)) {}
  const std::shared_ptr<Spool> spool;
  const MeetingTrack track;
  const SpoolPcmFile file;
  velto_base::sync::Mutex mu;
  SpoolProgress progress VELTO_GUARDED_BY(mu);
  // The writer thread stopped spooling on an error of its own (a failed flush).
  std::atomic<bool> stopped{false};

  // Returns a copy so that the lock is free again before the slow manifest write starts.
  SpoolProgress snapshot() {
    velto_base::sync::LockGuard lock(mu);
    return progress;
  }
};

void log_spooling_stopped(MeetingTrack track, std::uint64_t at_ms, const std::string& text) {
  velto_base::logging::error(kSpoolLog, "spooling stopped; transcription continues and the track is marked incomplete",
                             {{"track", track_file_stem(track)}, {"at_ms", at_ms}, {"error", text}});
}

// The fan's end: converts and writes each block on the fan's thread, then tells the writer
// thread how far the file goes without ever waiting for it.
class SpoolTap final : public BlockSink {
 public:
  SpoolTap(std::shared_ptr<SpoolTrackShared> shared, vthread::Sender<std::monostate> wake)
      : shared_(std::move(shared)), wake_(std::move(wake)) {}
  SpoolTap(const SpoolTap&) = delete;
  SpoolTap& operator=(const SpoolTap&) = delete;
  // Progress is published before the wake channel is released, because the writer takes its last
  // snapshot once it sees the channel closed; the other order could lose the final blocks from the
  // report. The lock is waited for here, as no later block will carry the news.
  ~SpoolTap() override {
    if (!done_) publish();
    wake_.release();
  }

  // Returning false tells the fan that this consumer is finished, and done_ keeps it so for later
  // calls. A failed block is logged, marks the track incomplete, and is published with a blocking
  // lock before the release, so that the writer sees the failure text when it wakes.
  bool take(const TrackBlock& block) override {
    if (done_) return false;
    if (shared_->stopped.load()) {
      done_ = true;
      return false;
    }
    if (auto h = handle(block); !h) {
      const auto text = spool_error_fmt(h.error());
      log_spooling_stopped(shared_->track, p_.host_ms, text);
      p_.incomplete = true;
      p_.failure = text;
      done_ = true;
      publish();
      wake_.release();
      return false;
    }
    // The writer may hold the lock for its checkpoint's copy: then the next block tells it.
    if (shared_->mu.try_lock()) {
      velto_base::sync::LockGuard lock(shared_->mu, velto_base::sync::adopt_lock);
      publish_locked();
    }
    return true;
  }

 private:
  void publish() {
    velto_base::sync::LockGuard lock(shared_->mu);
    publish_locked();
  }
  void publish_locked() VELTO_REQUIRES(shared_->mu) {
    auto& to = shared_->progress;
    to.written = p_.written;
    to.host_ms = p_.host_ms;
    // The gap list can grow long, so it is copied only when it changed. The flag is cleared here
    // and not in take(), so a change survives blocks whose try_lock failed.
    if (gaps_changed_) to.gaps = p_.gaps;
    gaps_changed_ = false;
    to.incomplete = p_.incomplete;
    to.failure = p_.failure;
  }

  // Empty ranges are ignored, which lets record_missing pass its pieces unchecked. A gap that
  // touches the last one and has the same reason extends it: synthesized 480 to 960 followed by
  // 960 to 1440 becomes one gap from 480 to 1440. Only lost audio makes the track incomplete;
  // paused and synthesized stretches do not.
  void add_gap(SampleRange range, GapReason reason) {
    if (range.end <= range.start) return;
    if (reason == GapReason::TapDrop) p_.incomplete = true;
    gaps_changed_ = true;
    if (!p_.gaps.empty() && p_.gaps.back().reason == reason && p_.gaps.back().range.end == range.start) {
      p_.gaps.back().range.end = range.end;
      return;
    }
    p_.gaps.push_back({range, reason});
  }

  // [written, to): what the fan skipped while paused is a paused gap, the rest was lost.
  void record_missing(std::uint64_t to, const std::optional<SampleRange>& paused) {
    const std::uint64_t from = p_.written;
    if (paused) {
      // Clamping keeps the pause inside the hole. With 1000 samples written, a block at 1480 and a
      // pause from 1100 to 1300, the result is lost 1000 to 1100, paused 1100 to 1300, lost 1300
      // to 1480. A pause wholly outside the hole shrinks to nothing, and the entire hole counts as
      // lost.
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

  // Writes of at most 8 KiB each, so that no one call holds the fan long.
  std::expected<void, SpoolError> handle(const TrackBlock& block) {
    const auto& file = shared_->file;
    const std::uint64_t n = block.samples.size();
    // The file is append-only and a sample's position is its index, so a block that starts before
    // the end cannot be placed. With 16000 written, a start of 15520 is an error, and take() ends
    // the spooling on it.
    if (block.start < p_.written) return std::unexpected(SpoolError::chunk_out_of_order(p_.written, block.start));
    if (block.start > p_.written) {
      record_missing(block.start, block.paused_before);
      static constexpr std::array<std::uint8_t, kSpoolPieceSamples * 2> kZeros{};
      // The hole is filled with silence at two bytes a sample, so that later samples keep their
      // positions: a hole of 480 samples is 960 zero bytes.
      std::uint64_t bytes = (block.start - p_.written) * 2;
      while (bytes > 0) {
        const auto piece = static_cast<std::size_t>(std::min<std::uint64_t>(bytes, kZeros.size()));
        if (auto w = file.write_all(kZeros.data(), piece); !w) return w;
        bytes -= piece;
        // Moved on after each piece has been written in full, so the count never claims samples
        // the file lacks. Pieces have an even number of bytes, which makes the halving exact.
        p_.written += piece / 2;
      }
    }
    // The samples of a synthesized block are still written below; the gap just records that they
    // were not captured.
    if (block.synthesized && n > 0) add_gap({block.start, block.start + n}, GapReason::Synthesized);
    for (std::size_t at = 0; at < block.samples.size(); at += kSpoolPieceSamples) {
      const std::size_t count = std::min(kSpoolPieceSamples, block.samples.size() - at);
      for (std::size_t i = 0; i < count; ++i) {
        // Through an unsigned type, the two bytes come out low byte first on any machine: -2
        // becomes 0xFFFE and is stored as FE FF.
        const auto v = static_cast<std::uint16_t>(pcm16_from_float(block.samples[at + i]));
        scratch_[2 * i] = static_cast<std::uint8_t>(v & 0xff);
        scratch_[2 * i + 1] = static_cast<std::uint8_t>(v >> 8);
      }
      if (auto w = file.write_all(scratch_.data(), count * 2); !w) return w;
      p_.written += count;
    }
    // Set once the whole block is in the file, so after a failure it still names the last block
    // handled completely.
    p_.host_ms = block.at_ms;
    return {};
  }

  std::shared_ptr<SpoolTrackShared> shared_;
  vthread::Sender<std::monostate> wake_;
  // The tap's own copy, touched without a lock on the fan's side; the shared one is brought up to
  // it by publish_locked.
  SpoolProgress p_;
  bool gaps_changed_ = false;
  bool done_ = false;
  // Left uninitialized on purpose of use: handle() fills the first count * 2 bytes before it
  // writes them.
  std::array<std::uint8_t, kSpoolPieceSamples * 2> scratch_;
};

// The writer thread: a checkpoint of the manifest every second and a flush to stable storage
// every five, until the tap is let go of or stops.
class SpoolCheckpoints {
 public:
  SpoolCheckpoints(std::shared_ptr<SpoolTrackShared> shared, vthread::Receiver<std::monostate> wake,
                   vthread::Sender<SpoolTrackReport> report, SpoolWriterTiming timing)
      : shared_(std::move(shared)),
        wake_(std::move(wake)),
        report_(std::move(report)),
        timing_(timing),
        last_checkpoint_(Steady::now()),
        last_sync_(last_checkpoint_) {}

  void run() {
    std::optional<std::string> failure;
    for (;;) {
      // Wakes for whichever is due first, the checkpoint or the sync. The floor of one millisecond
      // keeps the loop from spinning when a deadline has already passed or an interval is zero.
      const auto deadline = std::max(std::min(last_sync_ + timing_.sync_every, last_checkpoint_ + timing_.checkpoint_every),
                                     Steady::now() + std::chrono::milliseconds(1));
      std::monostate nothing;
      // The tap sends no values on this channel; its closing is the signal to end, and a timeout
      // is the cue for periodic work.
      if (wake_.recv_until(deadline, nothing) == vthread::RecvStatus::Closed) break;
      if (auto step = periodic(); !step) {
        failure = spool_error_fmt(step.error());
        // The tap takes no further blocks: the fan sees the consumer gone.
        shared_->stopped.store(true);
        log_spooling_stopped(shared_->track, shared_->snapshot().host_ms, *failure);
        break;
      }
    }
    finish(failure);
  }

 private:
  SpoolTrackState entry(const SpoolProgress& p, const SpoolState& state) const {
    auto s = fresh_track_state(shared_->track);
    s.samples = p.written;
    s.host_ms = p.host_ms;
    s.gaps = p.gaps;
    s.incomplete = p.incomplete;
    s.state = state;
    return s;
  }

  // Only a failed sync is returned and ends the writer; a failed manifest update is logged and
  // survived.
  std::expected<void, SpoolError> periodic() {
    const auto now = Steady::now();
    if (now - last_checkpoint_ >= timing_.checkpoint_every) {
      // A manifest that cannot be rewritten costs no audio: the files still take it, and the
      // next checkpoint tries again.
      if (auto u = shared_->spool->update(entry(shared_->snapshot(), SpoolState{})); !u) {
        // Only the first failure of a run is logged, and the count goes into the message when a
        // rewrite succeeds again, so a full disk does not add a line at every checkpoint.
        if (manifest_failures_++ == 0) {
          velto_base::logging::warn(kSpoolLog,
                                    "the spool manifest could not be rewritten; the audio is still spooled and the manifest is "
                                    "tried again at the next checkpoint",
                                    {{"track", track_file_stem(shared_->track)}, {"error", spool_error_fmt(u.error())}});
        }
      } else if (manifest_failures_ != 0) {
        velto_base::logging::info(kSpoolLog, "the spool manifest is rewritten again",
                                  {{"track", track_file_stem(shared_->track)}, {"failed_checkpoints", manifest_failures_}});
        manifest_failures_ = 0;
      }
      // Set after a failure too, so the retry waits a full interval.
      last_checkpoint_ = now;
    }
    if (now - last_sync_ >= timing_.sync_every) {
      if (auto s = shared_->file.sync(); !s) return s;
      last_sync_ = now;
    }
    return {};
  }

  void finish(const std::optional<std::string>& own_failure) {
    // On a normal end the tap has published before closing the channel, so this copy is complete.
    // The writer's own failure takes precedence over one from the tap, and it sets incomplete here
    // because the tap does not know of it.
    auto p = shared_->snapshot();
    SpoolState final_state{.kind = SpoolStateKind::Stopped};
    if (own_failure) {
      p.incomplete = true;
      final_state = SpoolState::failed(p.host_ms, *own_failure);
    } else if (p.failure) {
      final_state = SpoolState::failed(p.host_ms, *p.failure);
    }
    // The flush comes first, so the manifest does not name a final state for audio that failed to
    // reach storage: if it fails, the update is skipped and the last checkpoint stands. The report
    // is sent either way.
    auto done = shared_->file.sync();
    if (done) done = shared_->spool->update(entry(p, final_state));
    if (!done) {
      velto_base::logging::error(kSpoolLog, "the spool's final flush or checkpoint failed",
                                 {{"track", track_file_stem(shared_->track)}, {"error", spool_error_fmt(done.error())}});
    }
    (void)report_.try_send(SpoolTrackReport{shared_->track, p.written, p.host_ms, std::move(p.gaps), p.incomplete, final_state});
  }

  std::shared_ptr<SpoolTrackShared> shared_;
  vthread::Receiver<std::monostate> wake_;
  vthread::Sender<SpoolTrackReport> report_;
  SpoolWriterTiming timing_;
  std::uint64_t manifest_failures_ = 0;
  // Must stay declared before last_sync_, which is initialized from it; members are initialized in
  // declaration order.
  Steady::time_point last_checkpoint_;
  Steady::time_point last_sync_;
};

}  // namespace

// The lock is held through the file write, not just the change in memory. Both tracks' writers
// come here, and they would otherwise write the same temporary file at once or put an older
// manifest over a newer one.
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

// Scales by 32768 and clamps, since full positive scale does not fit: 0.5 gives 16384, -1.0 gives
// -32768 and 1.0 gives 32767 rather than 32768. NaN is handled first because clamping leaves it as
// it is and converting it to an integer is undefined.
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
  // Checked before the folder is made, so an earlier recording with this id keeps its manifest. An
  // error from the check itself reads as not existing, and the steps below then report what is
  // wrong.
  if (std::filesystem::exists(*folder / kManifestFile, ec)) return std::unexpected(SpoolError::already_exists(*folder));
  if (auto made = store::create_meeting_folder(meetings_folder, meeting_id); !made) {
    return std::unexpected(spool_path_error(*folder, made.error().text()));
  }
  SpoolManifest manifest;
  manifest.meeting_id = std::string(meeting_id);
  manifest.tracks = {fresh_track_state(MeetingTrack::Microphone), fresh_track_state(MeetingTrack::System)};
  // The manifest is on disk before the Spool is handed out, so a process that dies early still
  // leaves one that lists both tracks as recording.
  if (auto w = write_spool_manifest(*folder, manifest); !w) return std::unexpected(std::move(w.error()));
  return std::make_shared<Spool>(std::move(*folder), std::move(manifest));
}

// Truncates any PCM file the track already has, so call it once per track and spool. The returned
// pair belongs together: the tap goes to the fan, the handle to stop_spool_writer.
std::expected<SpoolWriter, SpoolError> spawn_spool_writer(std::shared_ptr<Spool> spool, MeetingTrack track, SpoolWriterTiming timing) {
  auto path = spool_track_path(spool->folder(), track);
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return std::unexpected(spool_path_error(path, errno_code()));
  // From here the shared state owns the descriptor, so the error returns below close it without
  // further code. The path was worked out earlier because spool is moved from on this line.
  auto shared = std::make_shared<SpoolTrackShared>(std::move(spool), track, fd, path);
  if (::fchmod(fd, 0600) != 0) return std::unexpected(spool_path_error(path, errno_code()));
  auto [wake_tx, wake_rx] = vthread::make_channel<std::monostate>();
  auto [report_tx, report_rx] = vthread::make_channel<SpoolTrackReport>();
  auto writer = std::make_shared<SpoolCheckpoints>(shared, std::move(wake_rx), std::move(report_tx), timing);
  auto thread = vthread::spawn(std::string("velto-spool-") + std::string(track_file_stem(track)), [writer] { writer->run(); });
  if (!thread) return std::unexpected(spool_path_error(path, thread.error()));
  return SpoolWriter{SpoolWriterHandle{track, std::move(report_rx), std::move(*thread)},
                     std::make_unique<SpoolTap>(std::move(shared), std::move(wake_tx))};
}

std::expected<SpoolTrackReport, SpoolError> stop_spool_writer(SpoolWriterHandle handle, std::chrono::nanoseconds timeout) {
  const auto now = Steady::now();
  // A very long timeout would overflow when added to the present time, so it is turned into the
  // latest time point there is.
  const auto deadline = timeout >= Steady::time_point::max() - now ? Steady::time_point::max()
                                                                   : now + std::chrono::duration_cast<Steady::duration>(timeout);
  SpoolTrackReport report;
  const auto got = handle.reports.recv_until(deadline, report);
  // A report alone is not success: the thread is joined as well, and if that fails the report is
  // dropped for an error.
  if (got == vthread::RecvStatus::Value) {
    if (auto joined = handle.thread.join(); !joined) {
      return std::unexpected(SpoolError::writer_panicked("the spool writer thread panicked after reporting"));
    }
    return report;
  }
  // The channel closed without a value, so the writer ended before its report; the join supplies
  // the cause if it has one.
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
  // The thread cannot be joined without blocking the stop sequence, so it moves into the error,
  // and whoever holds that error decides how long it is kept.
  e.late_writer = std::make_shared<LateWriter>(std::move(handle.thread));
  return std::unexpected(std::move(e));
}

// Gives the thread one last bounded wait, then detaches it so that destruction cannot hang on a
// blocked disk. The detached thread holds its own reference to the shared state, so the file and
// the spool outlive this object until it ends.
LateWriter::~LateWriter() {
  if (!thread.joinable() || thread.join_for(kLastWait)) return;
  velto_base::logging::error(kSpoolLog, "a spool writer still had not stopped when its meeting let go of it; it is left to end alone",
                             {{"thread", thread.name()}, {"waited_ms", std::chrono::duration_cast<std::chrono::milliseconds>(kLastWait).count()}});
  thread.detach();
}

}  // namespace velto_core::meeting::tracks
