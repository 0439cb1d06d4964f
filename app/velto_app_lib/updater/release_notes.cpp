/*
 * Turns release-notes JSON into ManifestNotes by two separate readers and prepares the result for
 * display. The lenient reader answers a failure with nothing, the strict one with an error text.
 * validate_whats_new puts length and count limits on top of the strict reader, and
 * whats_new_manifest sends the built-in text through it. release_notes_view takes notes that are
 * already parsed and adds labels, the seen flag and the lines chosen by fixes_between. The readers
 * leave the keys of the fixes unchecked, so later steps have to parse them as versions.
 */
#include "velto_app_lib/updater/release_notes.hpp"

#include <algorithm>
#include <array>

#include "velto_app_lib/records/choices.hpp"
#include "velto_base/json/value.hpp"
#include "velto_base/json/writer.hpp"
#include "velto_base/text/utf8.hpp"

namespace velto_app_lib::updater {

namespace json = velto_base::json;
using window_lifecycle::AppPage;

namespace {

// The position is the link to ReleaseNoteIcon: index 5 is "sparkle" and Sparkle has the value 5. A
// new icon needs its name and its enumerator at the same place, and a larger array size.
constexpr std::array<std::string_view, 11> kIconNames = {"server", "notes", "check", "mic",      "bolt",  "sparkle",
                                                         "shield", "bell",  "home",  "calendar", "record"};

// A repeated key anywhere makes the notes ambiguous.
bool notes_have_repeated_key(const json::Value& v) {
  // Keys are compared only within one object, so two features may each have a "title". The walk
  // goes down through arrays and member values, so a repeat at any depth is found.
  if (v.is_array()) {
    return std::any_of(v.items().begin(), v.items().end(), [](const json::Value& x) { return notes_have_repeated_key(x); });
  }
  if (!v.is_object()) return false;
  const auto members = v.members();
  for (std::size_t i = 0; i < members.size(); ++i) {
    for (std::size_t j = 0; j < i; ++j) {
      if (members[i].key == members[j].key) return true;
    }
    if (notes_have_repeated_key(members[i].value)) return true;
  }
  return false;
}

// The same walk for the strict reader, which needs the place of the repeat. It gives the later
// member of the pair: for {"a":1,"b":2,"a":3} that is the third one, so the error points at the
// repetition and not at the first use.
const json::Value::Member* notes_first_repeat(const json::Value& v) {
  if (v.is_array()) {
    for (const auto& x : v.items()) {
      if (auto m = notes_first_repeat(x)) return m;
    }
    return nullptr;
  }
  if (!v.is_object()) return nullptr;
  const auto members = v.members();
  for (std::size_t i = 0; i < members.size(); ++i) {
    for (std::size_t j = 0; j < i; ++j) {
      if (members[i].key == members[j].key) return &members[i];
    }
    if (auto m = notes_first_repeat(members[i].value)) return m;
  }
  return nullptr;
}

// A missing member and one of another type both give null. That suits the lenient reader, which
// gives no reasons; the strict one tells them apart in need_string.
const json::Value* string_member(const json::Value& obj, std::string_view key) {
  const json::Value* v = obj.find(key);
  return v && v->is_string() ? v : nullptr;
}

// Only arrays made of strings survive.
std::optional<std::vector<std::string>> string_lines(const json::Value& v) {
  // One item of another type discards the whole list: ["one",2] gives nothing, not "one". An empty
  // array gives an empty list, which is a valid result.
  if (!v.is_array()) return std::nullopt;
  std::vector<std::string> out;
  for (const auto& item : v.items()) {
    if (!item.is_string()) return std::nullopt;
    out.push_back(item.as_string());
  }
  return out;
}

}  // namespace

// at() throws for a value outside the table, where plain indexing would read past it.
std::string_view release_icon_name(ReleaseNoteIcon icon) { return kIconNames.at(static_cast<std::size_t>(icon)); }

std::optional<ReleaseNoteIcon> read_release_icon(std::string_view name) {
  // Names match exactly, including case, and the index found becomes the enumerator.
  for (std::size_t i = 0; i < kIconNames.size(); ++i) {
    if (kIconNames[i] == name) return static_cast<ReleaseNoteIcon>(i);
  }
  return std::nullopt;
}

std::optional<AppPage> read_app_page(std::string_view name) {
  auto page = records::choice_from_name<AppPage>(name);
  if (!page) return std::nullopt;
  return *page;
}

std::optional<ManifestNotes> parse_release_notes(std::string_view text) {
  auto doc = json::parse(text);
  // Repeats are refused before any lookup, so the finds below cannot depend on which of two equal
  // keys they meet.
  if (!doc || !doc->is_object() || notes_have_repeated_key(*doc)) return std::nullopt;
  const auto* version = string_member(*doc, "version");
  const auto* headline = string_member(*doc, "headline");
  const auto* features = doc->find("features");
  // The array must be there but may be empty; the limit on the number of features belongs to
  // validate_whats_new.
  if (!version || !headline || !features || !features->is_array()) return std::nullopt;
  ManifestNotes notes;
  notes.version = version->as_string();
  notes.headline = headline->as_string();
  // Absent and null both mean no line. Any other type than a string rejects the notes as a whole,
  // unlike an odd icon or page.
  if (const auto* also = doc->find("also"); also && !also->is_null()) {
    if (!also->is_string()) return std::nullopt;
    notes.also = also->as_string();
  }
  for (const auto& f : features->items()) {
    if (!f.is_object()) return std::nullopt;
    const auto* title = string_member(f, "title");
    const auto* body = string_member(f, "body");
    if (!title || !body) return std::nullopt;
    ReleaseNoteFeature feature;
    feature.title = title->as_string();
    feature.body = body->as_string();
    // A missing icon or one that is not a string keeps the member's default, Sparkle, and an
    // unknown name falls back to the same.
    if (const auto* icon = f.find("icon"); icon && icon->is_string()) {
      feature.icon = read_release_icon(icon->as_string()).value_or(ReleaseNoteIcon::Sparkle);
    }
    if (const auto* pane = f.find("pane"); pane && pane->is_string()) feature.pane = read_app_page(pane->as_string());
    notes.features.push_back(std::move(feature));
  }
  // The one place where this reader checks the version's form: "2.10" yields no notes, "2.10.0"
  // passes.
  if (!parse_dotted_version(notes.version)) return std::nullopt;
  // Fixes of another type than an object are passed over and the notes stay valid. Keys are taken
  // as they come; fixes_between skips those that are not versions.
  if (const auto* fixes = doc->find("fixes"); fixes && fixes->is_object()) {
    for (const auto& m : fixes->members()) {
      if (auto lines = string_lines(m.value)) notes.fixes.emplace(m.key, std::move(*lines));
    }
  }
  return notes;
}

// Stops at the first error. The version and the keys of the fixes are only required to be strings
// here; validate_whats_new checks their form.
std::expected<ManifestNotes, std::string> parse_manifest_strict(std::string_view text) {
  auto doc = json::parse(text);
  if (!doc) return std::unexpected(doc.error().text());
  auto fail = [](json::Error e) { return std::unexpected(e.text()); };
  if (!doc->is_object()) return fail(json::invalid_type(*doc, "struct ManifestNotes"));
  if (const auto* repeat = notes_first_repeat(*doc)) return fail(json::duplicate_field(repeat->key, repeat->key_pos));
  // These lists are the complete form. A new field must be added here as well, or the reader
  // refuses notes that use it.
  static constexpr std::string_view kTop[] = {"version", "headline", "features", "also", "fixes"};
  static constexpr std::string_view kFeature[] = {"icon", "title", "body", "pane"};
  auto refuse_unknown = [](const json::Value& obj, std::span<const std::string_view> known) -> std::optional<json::Error> {
    for (const auto& m : obj.members()) {
      if (std::find(known.begin(), known.end(), m.key) == known.end()) return json::unknown_field(m.key, known, m.key_pos);
    }
    return std::nullopt;
  };
  // A missing field is reported at the position of the object that lacks it, a wrong type at the
  // value itself.
  auto need_string = [](const json::Value& obj, std::string_view key) -> std::expected<std::string, json::Error> {
    const auto* v = obj.find(key);
    if (!v) return std::unexpected(json::missing_field(key, obj.pos()));
    if (!v->is_string()) return std::unexpected(json::invalid_type(*v, "a string"));
    return v->as_string();
  };
  // Unknown fields come before missing ones, so a misspelt "headlin" is reported under that name
  // and not as a missing "headline".
  if (auto e = refuse_unknown(*doc, kTop)) return fail(*e);
  ManifestNotes notes;
  auto version = need_string(*doc, "version");
  if (!version) return fail(version.error());
  notes.version = *version;
  auto headline = need_string(*doc, "headline");
  if (!headline) return fail(headline.error());
  notes.headline = *headline;
  const auto* features = doc->find("features");
  if (!features) return fail(json::missing_field("features", doc->pos()));
  if (!features->is_array()) return fail(json::invalid_type(*features, "a sequence"));
  for (const auto& f : features->items()) {
    if (!f.is_object()) return fail(json::invalid_type(f, "struct ReleaseNoteFeature"));
    if (auto e = refuse_unknown(f, kFeature)) return fail(*e);
    ReleaseNoteFeature feature;
    auto icon = need_string(f, "icon");
    if (!icon) return fail(icon.error());
    auto icon_value = read_release_icon(*icon);
    // find cannot return null here, because need_string has already found this member.
    if (!icon_value) return fail(json::unknown_variant(*icon, kIconNames, f.find("icon")->pos()));
    feature.icon = *icon_value;
    auto title = need_string(f, "title");
    if (!title) return fail(title.error());
    auto body = need_string(f, "body");
    if (!body) return fail(body.error());
    feature.title = *title;
    feature.body = *body;
    // null counts as absent; any other value must name a known page.
    if (const auto* pane = f.find("pane"); pane && !pane->is_null()) {
      if (!pane->is_string()) return fail(json::invalid_type(*pane, "enum AppPage"));
      auto page = read_app_page(pane->as_string());
      if (!page) return fail(json::invalid_value(*pane, "enum AppPage"));
      feature.pane = *page;
    }
    notes.features.push_back(std::move(feature));
  }
  if (const auto* also = doc->find("also"); also && !also->is_null()) {
    if (!also->is_string()) return fail(json::invalid_type(*also, "a string"));
    notes.also = also->as_string();
  }
  // Only absence is accepted here: null is not an object and is therefore an error, unlike for
  // "also" and "pane".
  if (const auto* fixes = doc->find("fixes")) {
    if (!fixes->is_object()) return fail(json::invalid_type(*fixes, "a map"));
    for (const auto& m : fixes->members()) {
      auto lines = string_lines(m.value);
      if (!lines) return fail(json::invalid_type(m.value, "a sequence of strings"));
      notes.fixes.emplace(m.key, std::move(*lines));
    }
  }
  return notes;
}

std::vector<std::string> fixes_between(const ManifestNotes& notes, const std::optional<SemanticVersion>& after,
                                       const SemanticVersion& up_to) {
  // Points at the lines inside `notes` to avoid copying them; the pointers are used only within
  // this call.
  struct Kept {
    SemanticVersion v;
    const std::vector<std::string>* lines;
  };
  std::vector<Kept> kept;
  for (const auto& [key, lines] : notes.fixes) {
    auto d = parse_dotted_version(key);
    // Keys that are not three-part versions, such as "2.x", are left out without an error.
    if (!d) continue;
    SemanticVersion v{(*d)[0], (*d)[1], (*d)[2], {}, {}};
    // The lower bound is exclusive and the upper one inclusive. With `after` 2.10.1 and `up_to`
    // 2.10.3, the lines of 2.10.3 stay and those of 2.10.1 go.
    if (after && compare_versions(v, *after) != std::strong_ordering::greater) continue;
    if (compare_versions(v, up_to) == std::strong_ordering::greater) continue;
    kept.push_back({std::move(v), &lines});
  }
  // The map's byte order puts "2.10.10" before "2.10.9", so the versions are sorted by value.
  // Equal versions under different keys, such as "02.10.4" and "2.10.4", keep the map's order.
  std::stable_sort(kept.begin(), kept.end(),
                   [](const Kept& a, const Kept& b) { return compare_versions(a.v, b.v) == std::strong_ordering::greater; });
  std::vector<std::string> out;
  for (const auto& k : kept) {
    for (const auto& line : *k.lines) {
      // Repeats do not use up the six places, and a repeated line stays where the newest release
      // put it.
      if (out.size() == 6) return out;
      if (std::find(out.begin(), out.end(), line) == out.end()) out.push_back(line);
    }
  }
  return out;
}

// This text is parsed at run time, so a slip in it compiles and shows only as whats_new_manifest
// returning nothing. It has to meet the limits in validate_whats_new. The extern declaration in
// the header gives this const external linkage.
const std::string_view kWhatsNewManifest = R"({
  "version": "2.10.0",
  "headline": "Cleanup sized to your computer, clearer speakers",
  "features": [
    {
      "icon": "sparkle",
      "pane": "settings_models",
      "title": "Cleanup that fits your computer",
      "body": "With a graphics card, a larger local model cleans up dictation and writes notes."
    },
    {
      "icon": "notes",
      "pane": "meetings_past",
      "title": "Fix who said it",
      "body": "Select words in a saved meeting, right-click, and give them to a speaker."
    },
    {
      "icon": "mic",
      "pane": "meetings_past",
      "title": "Fewer Unknown speakers",
      "body": "After a meeting, unknown lines take the name of the voice that said them."
    },
    {
      "icon": "check",
      "pane": "home",
      "title": "Check pasting",
      "body": "When a dictation lands on the clipboard instead, Home says why and how to fix it."
    }
  ],
  "also": "Speaker names need no download; Settings › About lists what Velto is built on.",
  "fixes": {
    "2.10.4": [
      "A meeting whose transcript holds accents or emoji no longer crashes while it is saved.",
      "A line no longer starts with the end of the previous speaker's word.",
      "The microphone test no longer reads as silent when you pause after it has heard you."
    ]
  }
}
)";

namespace {

// 1 to `limit` characters, and something besides white space.
bool fits(std::string_view text, std::size_t limit) {
  // Trimming serves only the test for blank text; spaces at the ends still count towards the
  // limit. Characters are counted, not bytes, so accented text gets the same room.
  return !velto_base::text::trim(text).empty() && velto_base::text::char_count(text) <= limit;
}

}  // namespace

// Any breach rejects the notes as a whole, and the strict reader's error text is dropped.
std::optional<ManifestNotes> validate_whats_new(std::string_view manifest_text) {
  auto notes = parse_manifest_strict(manifest_text);
  if (!notes) return std::nullopt;
  auto version = parse_dotted_version(notes->version);
  if (!version) return std::nullopt;
  if (!fits(notes->headline, 48)) return std::nullopt;
  if (notes->features.empty() || notes->features.size() > 4) return std::nullopt;
  for (const auto& f : notes->features) {
    if (!fits(f.title, 32) || !fits(f.body, 90)) return std::nullopt;
  }
  if (notes->also && !fits(*notes->also, 90)) return std::nullopt;
  for (const auto& [key, lines] : notes->fixes) {
    auto k = parse_dotted_version(key);
    // Fixes must share the first two numbers with the notes: with version 2.10.0, "2.10.4" passes
    // and "2.11.1" does not. A release with an empty list of lines passes.
    if (!k || (*k)[0] != (*version)[0] || (*k)[1] != (*version)[1]) return std::nullopt;
    if (lines.size() > 3) return std::nullopt;
    for (const auto& line : lines) {
      if (!fits(line, 90)) return std::nullopt;
    }
  }
  return std::move(*notes);
}

std::optional<ManifestNotes> whats_new_manifest() { return validate_whats_new(kWhatsNewManifest); }

ReleaseNotesView release_notes_view(std::optional<ManifestNotes> notes, const std::optional<std::string>& seen_version,
                                    const SemanticVersion& running) {
  ReleaseNotesView view;
  view.running_label = version_label_of(running);
  // Without notes, `seen` keeps its default true, so nothing is announced as new.
  if (!notes) return view;
  // Measured against the version of the notes, not the running one: someone who saw 2.10.0 is not
  // shown the same notes again under 2.10.4.
  view.seen = version_at_least(seen_version, notes->version);
  view.label = version_label(notes->version);
  // No lower bound: the view lists fixes up to the running version, whatever the user has seen
  // before.
  view.fixes = fixes_between(*notes, std::nullopt, running);
  // Moved last, because the lines above still read from the notes.
  view.notes = std::move(notes);
  return view;
}

}  // namespace velto_app_lib::updater
