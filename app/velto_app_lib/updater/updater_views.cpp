// The updater's records as the interface reads them. The C++ records keep what the updater
// works with; each writer below lays it out as the pages expect.
#include "velto_app_lib/records/choices.hpp"
#include "velto_app_lib/updater/release_notes.hpp"
#include "velto_app_lib/updater/update_check.hpp"

// The status words the pages receive in a check's outcome; OutcomeView's `status` member is
// written through these names.
template <>
struct velto_base::json::Codec<velto_app_lib::updater::CheckKind> : velto_base::json::EnumCodec<velto_app_lib::updater::CheckKind> {
  using E = velto_app_lib::updater::CheckKind;
  static constexpr std::string_view expecting = "enum CheckStatus";
  static constexpr velto_base::json::Name<E> names[] = {{"upToDate", E::UpToDate}, {"available", E::Available}, {"failed", E::Failed}};
};

namespace velto_app_lib::updater {
namespace {

namespace json = velto_base::json;

// Reads and writes an icon by its name. The icon field below names this codec explicitly, so the
// enum needs no codec of its own.
struct IconCodec {
  [[nodiscard]] static json::Result<ReleaseNoteIcon> read(const json::Value& v) {
    // A value that is no string and a string that names no icon end in the same error; there is no
    // fallback icon.
    if (v.is_string()) {
      if (auto icon = read_release_icon(v.as_string())) return *icon;
    }
    return std::unexpected(json::invalid_value(v, "a release-note icon"));
  }
  static void write(json::Writer& w, ReleaseNoteIcon icon) { w.string(release_icon_name(icon)); }
};

constexpr auto kReleaseNoteFeature = json::Fields{
    json::req<IconCodec>("icon", &ReleaseNoteFeature::icon),
    json::req("title", &ReleaseNoteFeature::title),
    json::req("body", &ReleaseNoteFeature::body),
    json::req("pane", &ReleaseNoteFeature::pane),
};

// The notes without their fixes, which the views send as lines of their own.
constexpr auto kManifestNotes = json::Fields{
    json::req("version", &ManifestNotes::version),
    json::req("headline", &ManifestNotes::headline),
    json::req("features", &ManifestNotes::features),
    json::req("also", &ManifestNotes::also),
};

// Here `fixes` is a member beside `notes`, which is why kManifestNotes leaves them out.
constexpr auto kReleaseNotesView = json::Fields{
    json::req("notes", &ReleaseNotesView::notes),
    json::req("label", &ReleaseNotesView::label),
    json::req("runningLabel", &ReleaseNotesView::running_label),
    json::req("fixes", &ReleaseNotesView::fixes),
    json::req("seen", &ReleaseNotesView::seen),
};

// The status flattened for the About pane.
struct StatusView {
  std::optional<std::uint64_t> last_check_unix_secs;
  std::optional<std::string> last_check_error;
  // The version, label and notes are filled together from the offer; without one they stay empty
  // and go out as null.
  std::optional<std::string> available_version;
  std::optional<std::string> available_label;
  std::optional<ManifestNotes> available_notes;
  // A plain list, so having no fixes gives an empty array and never null.
  std::vector<std::string> available_fixes;
  bool platform_supports_install = true;
  std::string release_page_url;
  std::optional<std::string> install_waits;
  bool update_service = false;
};

// Each member is `req`, so the keys are the same in every status and an absent value is written as
// null; the pages can tell "nothing on offer" without testing for a missing key.
constexpr auto kStatusView = json::Fields{
    json::req("lastCheckUnixSecs", &StatusView::last_check_unix_secs),
    json::req("lastCheckError", &StatusView::last_check_error),
    json::req("availableVersion", &StatusView::available_version),
    json::req("availableLabel", &StatusView::available_label),
    json::req("availableNotes", &StatusView::available_notes),
    json::req("availableFixes", &StatusView::available_fixes),
    json::req("platformSupportsInstall", &StatusView::platform_supports_install),
    json::req("releasePageUrl", &StatusView::release_page_url),
    json::req("installWaits", &StatusView::install_waits),
    json::req("updateService", &StatusView::update_service),
};

// A check's outcome: its status, then only that status's own members.
struct OutcomeView {
  CheckKind status = CheckKind::UpToDate;
  std::optional<std::string> version;
  // Two levels of absence: an empty outer optional omits the key, while a set outer one holding an
  // empty inner one writes null. A single optional could not tell "not an available update" from
  // "available, but without notes".
  std::optional<std::optional<std::string>> notes;
  std::optional<std::string> error;
};

}  // namespace
}  // namespace velto_app_lib::updater

// Announces the codec before kCheckView, whose `outcome` member has this type. The field table it
// uses is tied to it further down, which is also why the namespace is closed and opened again
// here.
VELTO_JSON_CODEC(velto_app_lib::updater::OutcomeView);

namespace velto_app_lib::updater {
namespace {

// `opt_omit` drops an empty member from the object, in contrast to `req`. An up-to-date outcome is
// therefore just its status.
constexpr auto kOutcomeView = json::Fields{
    json::req("status", &OutcomeView::status),
    json::opt_omit("version", &OutcomeView::version),
    json::opt_omit("notes", &OutcomeView::notes),
    json::opt_omit("error", &OutcomeView::error),
};

struct CheckView {
  OutcomeView outcome;
  std::optional<std::string> available_label;
  // The writer for a check's outcome does not touch this member, so it goes out with this default.
  bool platform_supports_install = true;
  std::string release_page_url;
};

constexpr auto kCheckView = json::Fields{
    json::req("outcome", &CheckView::outcome),
    json::req("availableLabel", &CheckView::available_label),
    json::req("platformSupportsInstall", &CheckView::platform_supports_install),
    json::req("releasePageUrl", &CheckView::release_page_url),
};

}  // namespace
}  // namespace velto_app_lib::updater

// These come after the tables they name and outside the updater's namespace, because they concern
// codecs of velto_base::json.
VELTO_JSON_RECORD(velto_app_lib::updater::OutcomeView, "struct CheckOutcome", velto_app_lib::updater::kOutcomeView)
VELTO_JSON_RECORD(velto_app_lib::updater::ReleaseNoteFeature, "struct ManifestFeature", velto_app_lib::updater::kReleaseNoteFeature)
VELTO_JSON_RECORD(velto_app_lib::updater::ManifestNotes, "struct ManifestNotes", velto_app_lib::updater::kManifestNotes)
VELTO_JSON_RECORD(velto_app_lib::updater::ReleaseNotesView, "struct ReleaseNotesView", velto_app_lib::updater::kReleaseNotesView)

void velto_base::json::Codec<velto_app_lib::updater::UpdaterStatus>::write(Writer& w, const velto_app_lib::updater::UpdaterStatus& s) {
  velto_app_lib::updater::StatusView v;
  v.last_check_unix_secs = s.last_check_unix_secs;
  v.last_check_error = s.last_check_error;
  // With no offer the four members keep their defaults: three nulls and an empty list.
  if (s.available) {
    v.available_version = s.available->version;
    v.available_label = s.available->label;
    // May be empty even with an offer, for instance when the stored notes describe a version that
    // is not newer than the running one; the fixes are sent regardless.
    v.available_notes = s.available->notes;
    v.available_fixes = s.available->fixes;
  }
  v.release_page_url = velto_app_lib::updater::release_page_url();
  v.install_waits = s.install_waits;
  v.platform_supports_install = s.platform_supports_install;
  v.update_service = s.update_service;
  write_record(w, v, velto_app_lib::updater::kStatusView);
}
VELTO_JSON_RECORD_NAME(velto_app_lib::updater::UpdaterStatus, "UpdaterStatus")

void velto_base::json::Codec<velto_app_lib::updater::UpdateCheckOutcome>::write(Writer& w, const velto_app_lib::updater::UpdateCheckOutcome& o) {
  velto_app_lib::updater::CheckView v;
  v.outcome.status = o.outcome.kind;
  // Sets just the members that belong to the status; whatever stays unset is omitted by
  // kOutcomeView.
  if (o.outcome.kind == velto_app_lib::updater::CheckKind::Available) {
    // An available outcome carries the version key even if it has no release.
    v.outcome.version = o.outcome.release ? o.outcome.release->version : std::string();
    // The conditional has the type std::optional<std::string>, so assigning it sets the outer
    // optional even when the value is empty, and the key goes out as null. Assigning a bare
    // std::nullopt would empty the outer one and drop the key.
    v.outcome.notes = o.outcome.release ? o.outcome.release->notes : std::nullopt;
  } else if (o.outcome.kind == velto_app_lib::updater::CheckKind::Failed) {
    v.outcome.error = o.outcome.error;
  }
  v.available_label = o.available_label;
  v.release_page_url = velto_app_lib::updater::release_page_url();
  write_record(w, v, velto_app_lib::updater::kCheckView);
}
VELTO_JSON_RECORD_NAME(velto_app_lib::updater::UpdateCheckOutcome, "UpdateCheckOutcome")
