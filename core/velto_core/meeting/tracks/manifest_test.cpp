/*
 * Exercises the manifest through real files in a temporary folder and through text alone. One
 * sample manifest, holding every gap reason and two of the track states, is the base that the
 * tests write, alter by text replacement or enlarge. The cases cover the round trip, which texts
 * are accepted, how a refused file is logged, and what a rename that cannot succeed leaves behind.
 */
#include "velto_core/meeting/tracks/manifest.hpp"

#include <fstream>

#include <gtest/gtest.h>

#include "velto_base/logging/log.hpp"
#include "velto_base/testing/temp_dir.hpp"

namespace velto_core::meeting::tracks {
namespace {

// Must match the logged message letter for letter, as the captured events are looked up by it.
constexpr std::string_view kWarning =
    "the spool manifest is unreadable; the PCM16 files are still the authority (their sample count is their length over two)";

SpoolManifest sample_manifest() {
  SpoolManifest m;
  m.meeting_id = "01HZX3Y4V5W6X7Y8Z9A0B1C2D3";
  auto mic = fresh_track_state(MeetingTrack::Microphone);
  mic.samples = 16000;
  mic.host_ms = 1000;
  mic.gaps = {{{0, 480}, GapReason::TapDrop}, {{480, 960}, GapReason::Synthesized}, {{1000, 2000}, GapReason::Paused}};
  mic.incomplete = true;
  // The quotes in the detail make the round trip depend on string escaping too.
  mic.state = SpoolState::failed(999, "disk \"full\"");
  auto sys = fresh_track_state(MeetingTrack::System);
  sys.state.kind = SpoolStateKind::Stopped;
  m.tracks = {mic, sys};
  return m;
}

void write_text(const std::filesystem::path& p, std::string_view text) { std::ofstream(p, std::ios::binary) << text; }

TEST(SpoolManifestFile, RoundTripsEveryStateAndLeavesNoTemporaryFile) {
  velto_base::testing::TempDir dir;
  const auto m = sample_manifest();
  ASSERT_TRUE(write_spool_manifest(dir.path(), m));
  EXPECT_FALSE(std::filesystem::exists(dir.path() / kManifestTempFile));
  const auto back = read_spool_manifest(dir.path());
  ASSERT_TRUE(back.manifest);
  EXPECT_EQ(*back.manifest, m);
  EXPECT_NE(manifest_to_text(m)->find(R"("state":{"failed":{"at_ms":999,"detail":"disk \"full\""}})"), std::string::npos);
}

TEST(SpoolManifestFile, StrictReadingTable) {
  const std::string good = *manifest_to_text(sample_manifest());
  // Replaces the first occurrence only. A pattern that is not in the text makes replace() throw,
  // so a change in the written form breaks the test loudly rather than leaving a case unaltered.
  auto replaced = [&](std::string_view from, std::string_view to) {
    std::string t = good;
    t.replace(t.find(from), from.size(), to);
    return t;
  };
  struct Case {
    std::string text;
    bool readable;
  };
  // Unknown keys are accepted at the top level and inside a gap, while a missing or repeated key,
  // an unknown name, a negative count and trailing text are refused. "paused" is a gap reason but
  // not a state, and "failed" as a bare string lacks its body. The last case is 200 nested arrays.
  const Case cases[] = {
      {good, true},
      {good + " \n", true},
      {good + "x", false},
      {replaced(R"("incomplete":true,)", ""), false},
      {replaced(R"("version":1,)", R"("version":1,"later":{"x":[1]},)"), true},
      {replaced(R"("reason":"tap_drop")", R"("reason":"tap_drop","why":null)"), true},
      {replaced(R"("reason":"tap_drop")", R"("reason":"lost")"), false},
      {replaced(R"("state":"stopped")", R"("state":"paused")"), false},
      {replaced(R"("state":"stopped")", R"("state":"failed")"), false},
      {replaced(R"("version":1,)", R"("version":1,"version":1,)"), false},
      {replaced(R"("samples":16000)", R"("samples":-1)"), false},
      {replaced(R"("at_ms":999,)", ""), false},
      {std::string(200, '[') + std::string(200, ']'), false},
  };
  for (const auto& c : cases) EXPECT_EQ(manifest_from_text(c.text).has_value(), c.readable) << c.text;
}

TEST(SpoolManifestFile, AnUnreadableManifestIsOneWarningAndNoManifest) {
  velto_base::testing::TempDir dir;
  struct Case {
    // Empty means that no file is written, so the read meets a missing manifest.
    std::optional<std::string> text;
    std::string error_starts;
  };
  const auto path = (dir.path() / kManifestFile).string();
  std::string v2 = *manifest_to_text(sample_manifest());
  // 11 is the length of the replaced text, "version":1 with its quotes.
  v2.replace(v2.find(R"("version":1)"), 11, R"("version":2)");
  // A well-formed manifest far beyond any meeting's: it is refused before it is read.
  auto huge_manifest = sample_manifest();
  // Each gap takes at least 50 bytes of text, so 50,000 of them come to more than 2,500,000 bytes,
  // past the limit of 2,097,152.
  for (std::uint64_t i = 0; i < 50'000; ++i) huge_manifest.tracks[1].gaps.push_back({{i * 100, i * 100 + 10}, GapReason::TapDrop});
  const std::string huge = *manifest_to_text(huge_manifest);
  const Case cases[] = {
      {std::nullopt, path + ": "},
      {"{", "spool manifest: " + path + ": "},
      {v2, "spool manifest: " + path + " carries manifest version 2, this build writes 1"},
      {huge, path + ": it holds " + std::to_string(huge.size()) + " bytes, more than the 2 MiB a spool manifest can hold, so it is not read"},
  };
  for (const auto& c : cases) {
    // The folder is shared by all cases, so the file of the previous one has to go first.
    std::filesystem::remove(path);
    if (c.text) write_text(path, *c.text);
    velto_base::logging::CaptureSink logs;
    const auto r = read_spool_manifest(dir.path());
    EXPECT_FALSE(r.manifest);
    const auto events = logs.find(kWarning);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].field("dir"), dir.path().string());
    // rfind with position 0 can match only at the start, which makes this a prefix test; the tail
    // of some messages comes from the system or the parser and is left open.
    EXPECT_EQ(events[0].field("error").rfind(c.error_starts, 0), 0u) << events[0].field("error");
  }
}

TEST(SpoolManifestFile, AFailedRenameKeepsThePreviousManifest) {
  velto_base::testing::TempDir dir;
  auto m = sample_manifest();
  ASSERT_TRUE(write_spool_manifest(dir.path(), m));
  // A folder in the way of the rename, with something in it, so the rename cannot replace it.
  const auto blocked = dir.path() / "blocked";
  // A file cannot be renamed over a directory, so the temporary file is written in full and just
  // the last step fails.
  std::filesystem::create_directories(blocked / kManifestFile / "x");
  auto r = write_spool_manifest(blocked, m);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().path, (blocked / kManifestFile).string());
  EXPECT_TRUE(std::filesystem::exists(blocked / kManifestTempFile));
  // A second write to the unblocked folder must replace the manifest already there.
  m.meeting_id = "other";
  ASSERT_TRUE(write_spool_manifest(dir.path(), m));
  EXPECT_EQ(read_spool_manifest(dir.path()).manifest->meeting_id, "other");
}

}  // namespace
}  // namespace velto_core::meeting::tracks
