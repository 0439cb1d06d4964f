#pragma once
// Release notes in their one JSON form: the lenient reader for notes that arrive with an
// update, the strict reader and limits for the notes built into the program, the fix lines to
// show, and the release-notes view of the running version.
#include <cstdint>
#include <expected>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "velto_app_lib/updater/versions.hpp"
#include "velto_base/json/codec.hpp"
#include "velto_app_lib/window_lifecycle/window_lifecycle.hpp"

namespace velto_app_lib::updater {

enum class ReleaseNoteIcon : std::uint8_t { Server, Notes, Check, Mic, Bolt, Sparkle, Shield, Bell, Home, Calendar, Record };
std::string_view release_icon_name(ReleaseNoteIcon icon);
std::optional<ReleaseNoteIcon> read_release_icon(std::string_view name);
std::optional<window_lifecycle::AppPage> read_app_page(std::string_view name);

struct ReleaseNoteFeature {
  ReleaseNoteIcon icon = ReleaseNoteIcon::Sparkle;
  std::string title;
  std::string body;
  std::optional<window_lifecycle::AppPage> pane;
  friend bool operator==(const ReleaseNoteFeature&, const ReleaseNoteFeature&) = default;
};

struct ManifestNotes {
  std::string version;  // dotted three-part
  std::string headline;
  std::vector<ReleaseNoteFeature> features;
  std::optional<std::string> also;
  std::map<std::string, std::vector<std::string>> fixes;  // key order is byte order
  friend bool operator==(const ManifestNotes&, const ManifestNotes&) = default;
};

// Notes from outside: none on any failure; odd icons become sparkle, odd pages none, and a
// malformed fixes entry is dropped.
std::optional<ManifestNotes> parse_release_notes(std::string_view text);
// The program's own notes: every deviation from the form is an error with its position.
[[nodiscard]] std::expected<ManifestNotes, std::string> parse_manifest_strict(std::string_view text);

// Up to 6 distinct fix lines of the releases above `after` and up to `up_to`, newest first.
std::vector<std::string> fixes_between(const ManifestNotes& notes, const std::optional<SemanticVersion>& after,
                                       const SemanticVersion& up_to);

// The built-in notes of this release, text as shipped.
extern const std::string_view kWhatsNewManifest;

// Reads and checks notes against the limits of the What's new view; none when they fail.
std::optional<ManifestNotes> validate_whats_new(std::string_view manifest_text);
// The built-in notes, read and checked afresh.
std::optional<ManifestNotes> whats_new_manifest();

struct ReleaseNotesView {
  std::optional<ManifestNotes> notes;
  std::optional<std::string> label;
  std::string running_label;
  std::vector<std::string> fixes;
  bool seen = true;
};

ReleaseNotesView release_notes_view(std::optional<ManifestNotes> notes, const std::optional<std::string>& seen_version,
                                    const SemanticVersion& running);


}  // namespace velto_app_lib::updater

// The notes as the interface reads them: the fixes go apart, as lines for the running version.
VELTO_JSON_CODEC(velto_app_lib::updater::ReleaseNoteFeature);
VELTO_JSON_CODEC(velto_app_lib::updater::ManifestNotes);
VELTO_JSON_CODEC(velto_app_lib::updater::ReleaseNotesView);
