/*
 * Maps the spool manifest to and from JSON and keeps it on disk. Field tables and a hand-written
 * codec for the state drive both directions, so one table fixes the keys that are written and the
 * keys that are required. A write goes from struct to text to temporary file to rename. A read
 * checks size, syntax and version in that order, and whatever fails becomes one warning and an
 * empty manifest. Nothing here locks: callers that write the same folder must take turns, because
 * the temporary name is fixed.
 */
#include "velto_core/meeting/tracks/manifest.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include <fmt/format.h>

#include "velto_base/files/read_whole.hpp"
#include "velto_base/json/codec.hpp"
#include "velto_base/logging/log.hpp"
#include "velto_core/trace/codecs.hpp"

// The codecs are declared before the field tables, which refer to nested types such as SampleRange
// inside SpoolGap; the records at the end of the JSON part then tie each type to its table.
VELTO_JSON_CODEC(velto_core::meeting::SampleRange);
VELTO_JSON_CODEC(velto_core::meeting::SpoolGap);
VELTO_JSON_CODEC(velto_core::meeting::tracks::SpoolTrackState);
VELTO_JSON_CODEC(velto_core::meeting::tracks::SpoolManifest);

template <>
struct velto_base::json::Codec<velto_core::meeting::GapReason>
    : velto_base::json::EnumCodec<velto_core::meeting::GapReason> {
  static constexpr std::string_view expecting = "enum SpoolGapReason";
  // These strings are what lies on disk, so renaming one makes manifests that hold the old word
  // unreadable.
  static constexpr velto_base::json::Name<velto_core::meeting::GapReason> names[] = {
      {"tap_drop", velto_core::meeting::GapReason::TapDrop},
      {"synthesized", velto_core::meeting::GapReason::Synthesized},
      {"paused", velto_core::meeting::GapReason::Paused}};
};

namespace {

namespace json = velto_base::json;
using velto_core::meeting::SampleRange;
using velto_core::meeting::SpoolGap;
using velto_core::meeting::tracks::SpoolManifest;
using velto_core::meeting::tracks::SpoolState;
using velto_core::meeting::tracks::SpoolStateKind;
using velto_core::meeting::tracks::SpoolTrackState;

// The object under "failed". SpoolState itself is flat, so this holds just the two fields that
// have a meaning in that state.
struct SpoolFailedBody {
  std::uint64_t at_ms = 0;
  std::string detail;
};

// SpoolState has two shapes in the text: a bare string, "recording" or "stopped", or an object
// such as {"failed":{"at_ms":999,"detail":"..."}}. A plain field table cannot express that, hence
// a codec named explicitly in kTrackFields.
struct SpoolStateCodec {
  static json::Result<SpoolState> read(const json::Value& v);
  static void write(json::Writer& w, const SpoolState& s);
};

constexpr auto kRangeFields = json::Fields{json::req("start", &SampleRange::start), json::req("end", &SampleRange::end)};
constexpr auto kGapFields = json::Fields{json::req("range", &SpoolGap::range), json::req("reason", &SpoolGap::reason)};
constexpr auto kFailedFields =
    json::Fields{json::req("at_ms", &SpoolFailedBody::at_ms), json::req("detail", &SpoolFailedBody::detail)};
// The order here is the key order of the text. Every entry is required, so adding one makes
// manifests without that key unreadable.
constexpr auto kTrackFields = json::Fields{
    json::req("track", &SpoolTrackState::track),
    json::req("pcm_file", &SpoolTrackState::pcm_file),
    json::req("samples", &SpoolTrackState::samples),
    json::req("host_ms", &SpoolTrackState::host_ms),
    json::req("gaps", &SpoolTrackState::gaps),
    json::req("incomplete", &SpoolTrackState::incomplete),
    json::req<SpoolStateCodec>("state", &SpoolTrackState::state),
};
constexpr auto kManifestFields = json::Fields{
    json::req("version", &SpoolManifest::version),
    json::req("meeting_id", &SpoolManifest::meeting_id),
    json::req("tracks", &SpoolManifest::tracks),
};

json::Result<SpoolState> SpoolStateCodec::read(const json::Value& v) {
  static constexpr std::string_view kNames[] = {"recording", "stopped", "failed"};
  auto tag = json::read_variant_tag(v, "enum SpoolState");
  if (!tag) return std::unexpected(std::move(tag.error()));
  // A null payload counts as no payload: the two plain states accept it, while "failed" refuses it
  // because it needs its body.
  const bool unit = tag->payload == nullptr || tag->payload->is_null();
  if (tag->name == "recording" || tag->name == "stopped") {
    if (!unit) return std::unexpected(json::invalid_type(*tag->payload, "unit variant"));
    return SpoolState{.kind = tag->name == "recording" ? SpoolStateKind::Recording : SpoolStateKind::Stopped};
  }
  if (tag->name == "failed") {
    // Without a payload there is nothing to point the error at, so the whole value stands in;
    // dereferencing the payload unchecked would read through a null pointer for a bare "failed".
    if (unit) return std::unexpected(json::invalid_type(tag->payload ? *tag->payload : v, "struct variant SpoolState::Failed"));
    auto body = json::read_record<SpoolFailedBody>(*tag->payload, "struct variant SpoolState::Failed", kFailedFields);
    if (!body) return std::unexpected(std::move(body.error()));
    return SpoolState::failed(body->at_ms, std::move(body->detail));
  }
  return std::unexpected(json::unknown_variant(tag->name, kNames, tag->pos));
}

// The plain states drop at_ms and detail. A Stopped state with at_ms 5 would read back with 0 and
// no longer compare equal, so those fields should be set for Failed alone.
void SpoolStateCodec::write(json::Writer& w, const SpoolState& s) {
  switch (s.kind) {
    case SpoolStateKind::Recording:
      w.string("recording");
      return;
    case SpoolStateKind::Stopped:
      w.string("stopped");
      return;
    case SpoolStateKind::Failed:
      w.begin_object();
      w.key("failed");
      json::write_record(w, SpoolFailedBody{s.at_ms, s.detail}, kFailedFields);
      w.end_object();
      return;
  }
}

}  // namespace

VELTO_JSON_RECORD(velto_core::meeting::SampleRange, "struct Range", kRangeFields)
VELTO_JSON_RECORD(velto_core::meeting::SpoolGap, "struct SpoolGap", kGapFields)
VELTO_JSON_RECORD(velto_core::meeting::tracks::SpoolTrackState, "struct SpoolTrackState", kTrackFields)
VELTO_JSON_RECORD(velto_core::meeting::tracks::SpoolManifest, "struct SpoolManifest", kManifestFields)

namespace velto_core::meeting::tracks {
namespace {

constexpr std::string_view kLog = "velto_core::meeting";
// A manifest lists gaps, not audio: a four-hour meeting with a gap every few seconds writes a few
// hundred KiB. Anything larger is refused before it is read, as parsing it would cost the
// recovery seconds and hundreds of MiB.
constexpr std::size_t kMaxManifestBytes = 2u << 20;

// Call this straight after the failing system call, since any later call may overwrite errno.
std::error_code last_error() { return {errno, std::generic_category()}; }

}  // namespace

std::string_view track_file_stem(MeetingTrack track) { return track == MeetingTrack::Microphone ? "mic" : "system"; }

std::string track_pcm_file(MeetingTrack track) { return std::string(track_file_stem(track)) + ".pcm16"; }

// Samples, host time, gaps, the incomplete flag and the Recording state come from the defaults of
// the struct, so changing those defaults changes what a new spool first writes.
SpoolTrackState fresh_track_state(MeetingTrack track) {
  SpoolTrackState s;
  s.track = track;
  s.pcm_file = track_pcm_file(track);
  return s;
}

std::expected<std::string, std::string> manifest_to_text(const SpoolManifest& manifest) {
  return json::to_text(manifest, json::Style::Compact);
}

json::Result<SpoolManifest> manifest_from_text(std::string_view text) { return json::from_text<SpoolManifest>(text); }

// The text is built before any file is touched, so a manifest that cannot be serialized leaves the
// folder as it was. The temporary file sits in the same folder as its target, which keeps the
// rename within one filesystem. After a failed step it may stay behind; the next write truncates
// it.
std::expected<void, SpoolError> write_spool_manifest(const std::filesystem::path& folder, const SpoolManifest& manifest) {
  auto text = manifest_to_text(manifest);
  if (!text) return std::unexpected(SpoolError::manifest(text.error()));
  const auto tmp = folder / kManifestTempFile;
  const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return std::unexpected(spool_path_error(tmp, last_error()));
  // An older file keeps its mode on truncation; ours are the user's alone.
  bool ok = ::fchmod(fd, 0600) == 0;
  // Taken now because close() below could change errno.
  std::error_code ec = ok ? std::error_code{} : last_error();
  std::size_t done = 0;
  // write() may take less than it is given: with 300 bytes of text and a first call that takes
  // 200, done becomes 200 and the next call offers the last 100. An interrupted call is repeated
  // from the same place.
  while (ok && done < text->size()) {
    const auto n = ::write(fd, text->data() + done, text->size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      ec = last_error();
      ok = false;
    } else {
      done += static_cast<std::size_t>(n);
    }
  }
  // The descriptor is closed on every path, but an error from close() is kept only when nothing
  // failed earlier, so the first cause is the one reported.
  if (::close(fd) != 0 && ok) {
    ec = last_error();
    ok = false;
  }
  // Returning before the rename keeps a half-written file from replacing the old manifest.
  if (!ok) return std::unexpected(spool_path_error(tmp, ec));
  const auto target = folder / kManifestFile;
  if (::rename(tmp.c_str(), target.c_str()) != 0) return std::unexpected(spool_path_error(target, last_error()));
  return {};
}

namespace {

std::expected<SpoolManifest, SpoolError> read_manifest_file(const std::filesystem::path& path) {
  std::error_code size_error;
  // A failure to get the size, as for a missing file, is passed over here and left to the read
  // below to report. The read carries the same limit, which covers a file that grows in between.
  if (const auto size = std::filesystem::file_size(path, size_error); !size_error && size > kMaxManifestBytes) {
    return std::unexpected(spool_path_error(
        path, fmt::format("it holds {} bytes, more than the {} MiB a spool manifest can hold, so it is not read", size, kMaxManifestBytes >> 20)));
  }
  auto bytes = velto_base::files::read_whole_file(path, kMaxManifestBytes);
  if (!bytes) return std::unexpected(spool_path_error(path, bytes.error()));
  auto parsed = manifest_from_text(*bytes);
  if (!parsed) return std::unexpected(SpoolError::manifest(path.string() + ": " + parsed.error().text()));
  // The version is looked at after the whole text has parsed, so a file of another version that
  // also lacks a required key is reported as a parse error instead.
  if (parsed->version != kManifestVersion) {
    return std::unexpected(SpoolError::manifest(
        fmt::format("{} carries manifest version {}, this build writes {}", path.string(), parsed->version, kManifestVersion)));
  }
  return std::move(*parsed);
}

}  // namespace

// A missing file takes the same path as a damaged one: a warning, and a result with the folder but
// no manifest. Callers must check the optional before using it.
SpoolAtRest read_spool_manifest(const std::filesystem::path& folder) {
  auto manifest = read_manifest_file(folder / kManifestFile);
  if (!manifest) {
    velto_base::logging::warn(kLog,
                              "the spool manifest is unreadable; the PCM16 files are still the authority (their sample "
                              "count is their length over two)",
                              {{"dir", folder.string()}, {"error", spool_error_fmt(manifest.error())}});
    return {folder, std::nullopt};
  }
  return {folder, std::move(*manifest)};
}

}  // namespace velto_core::meeting::tracks
