#pragma once
// The meeting's audio spool: one headerless PCM16 file per track in the meeting's folder.
// The track's fan hands each block's samples to the kernel itself; one thread per track
// rewrites the manifest at every checkpoint and flushes the file to stable storage.
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <string_view>
#include <vector>

#include "velto_base/sync/mutex.hpp"
#include "velto_base/thread/channel.hpp"
#include "velto_base/thread/thread.hpp"
#include "velto_core/meeting/tracks/block_sink.hpp"
#include "velto_core/meeting/tracks/manifest.hpp"

namespace velto_core::meeting::tracks {

// The meeting folder and its manifest in memory, shared by both track writers.
class Spool {
 public:
  Spool(std::filesystem::path folder, SpoolManifest manifest) : folder_(std::move(folder)), manifest_(std::move(manifest)) {}
  const std::filesystem::path& folder() const { return folder_; }
  // Replaces (or appends) the track's entry and rewrites the file, all under the one lock.
  [[nodiscard]] std::expected<void, SpoolError> update(const SpoolTrackState& entry);
  SpoolManifest snapshot() const;

 private:
  const std::filesystem::path folder_;
  mutable velto_base::sync::Mutex mu_;
  SpoolManifest manifest_ VELTO_GUARDED_BY(mu_);
};

std::filesystem::path spool_track_path(const std::filesystem::path& folder, MeetingTrack track);

// Creates the meeting's folder (0700) under the meetings folder and writes the first manifest.
// The id names a folder only as a canonical ULID; an existing manifest is never overwritten.
[[nodiscard]] std::expected<std::shared_ptr<Spool>, SpoolError> create_meeting_spool(const std::filesystem::path& meetings_folder,
                                                                                      std::string_view meeting_id);

// A float sample as stored: x * 32768 rounded half away from zero, limited, NaN as 0.
std::int16_t pcm16_from_float(float x);

struct SpoolTrackReport {
  MeetingTrack track = MeetingTrack::Microphone;
  std::uint64_t samples = 0;
  std::uint64_t host_ms = 0;
  std::vector<SpoolGap> gaps;
  bool incomplete = false;
  SpoolState state;
};

struct SpoolWriterHandle {
  MeetingTrack track = MeetingTrack::Microphone;
  velto_base::thread::Receiver<SpoolTrackReport> reports;
  velto_base::thread::Thread thread;
};

struct SpoolWriterTiming {
  std::chrono::milliseconds checkpoint_every{1000};
  std::chrono::milliseconds sync_every{5000};
};

// A started writer: the handle the stop sequence waits on, and the tap the fan hands each
// block to. The tap writes the block into the file before it returns, on the caller's thread,
// so a block it took is in the page cache (and outlives a killed process) however long the
// writer thread waits to be scheduled. Letting go of the tap ends the writer.
struct SpoolWriter {
  SpoolWriterHandle handle;
  std::unique_ptr<BlockSink> tap;
};

// Creates (or truncates) the track's PCM16 file (0600) and starts "velto-spool-mic" or
// "velto-spool-system".
[[nodiscard]] std::expected<SpoolWriter, SpoolError> spawn_spool_writer(std::shared_ptr<Spool> spool, MeetingTrack track,
                                                                        SpoolWriterTiming timing = {});

// Waits up to `timeout` for the writer's report; a writer that is late is handed back inside
// the stop-timeout error and keeps running.
[[nodiscard]] std::expected<SpoolTrackReport, SpoolError> stop_spool_writer(SpoolWriterHandle handle, std::chrono::nanoseconds timeout);

}  // namespace velto_core::meeting::tracks
