/*
 * Turns meeting notes reports and meeting traces into compact JSON text and back. The public
 * functions only start the work: tables of keys and member pointers describe the records, and the
 * macros at the end tie those tables to the record types. A notes route has the one irregular
 * shape, so its summary and actions halves each go through a small codec, which hands its own list
 * of names to the shared read_route and write_route. Failures come back as values in the result.
 */
#include "velto_core/trace/notes_report.hpp"

#include <tuple>

#include "velto_core/trace/codecs.hpp"
#include "velto_core/trace/value_reader.hpp"

namespace velto_core::trace {

std::expected<std::string, std::string> serialize_meeting_notes_report(const MeetingNotesReport& report) {
  return json::to_text(report, json::Style::Compact);
}

// There are three outcomes: an error, an empty optional or a report. A caller has to check the
// result first and then the optional inside it.
json::Result<std::optional<MeetingNotesReport>> deserialize_meeting_notes_report(std::string_view text) {
  return json::from_text<std::optional<MeetingNotesReport>>(text);
}

std::expected<std::string, std::string> serialize_meeting_traces(const MeetingTraces& traces) {
  return json::to_text(traces, json::Style::Compact);
}

json::Result<MeetingTraces> deserialize_meeting_traces(std::string_view text) {
  return json::from_text<MeetingTraces>(text);
}

}  // namespace velto_core::trace

namespace json = velto_core::json;
namespace reading = velto_core::trace::reading;
using namespace velto_core::trace;

namespace {

struct PartsFields {
  std::uint64_t parts = 0;
};
constexpr auto kParts = std::tuple{json::req("parts", &PartsFields::parts)};

// The position of a name is the numeric value of its Kind, in both directions: "filtered_parts"
// stands at index 3, so it is read as Kind 3 and written from it. A name that is added or moved
// here needs the same change in the enum.
constexpr std::string_view kSummaryNames[] = {"whole", "parts"};
constexpr std::string_view kActionsNames[] = {"whole", "filtered", "kept", "filtered_parts"};

// A route value: a name without content, or the one name that carries a part count.
template <class Route>
json::Result<Route> read_route(const json::Value& v, std::span<const std::string_view> names,
                               typename Route::Kind with_parts, std::string_view expecting) {
  auto tagged = reading::read_tagged(v);
  if (!tagged) return std::unexpected(std::move(tagged.error()));
  auto index = reading::find_name(tagged->name, names, tagged->pos);
  if (!index) return std::unexpected(std::move(index.error()));
  const auto kind = static_cast<typename Route::Kind>(*index);
  if (kind != with_parts) {
    // A name without a count may still come with content, provided that content is null; a number
    // or an object there is an error.
    if (tagged->content && !tagged->content->is_null()) {
      return std::unexpected(json::invalid_type(*tagged->content, "unit"));
    }
    // These kinds get a count of 0, and write_route leaves the count out for them, so parts
    // carries information only when the kind is with_parts.
    return Route{kind, 0};
  }
  auto content = reading::struct_variant_content(*tagged);
  if (!content) return std::unexpected(std::move(content.error()));
  // The content is itself a record with the required key "parts", so a summary of
  // {"parts":{"parts":3}} gives the kind Parts with a count of 3.
  auto fields = json::read_record<PartsFields>(**content, expecting, kParts, true);
  if (!fields) return std::unexpected(std::move(fields.error()));
  return Route{kind, fields->parts};
}

template <class Route>
void write_route(json::Writer& w, const Route& route, std::span<const std::string_view> names,
                 typename Route::Kind with_parts) {
  // The lookup has no bounds check: the kind must be lower than the number of names passed in.
  const auto name = names[static_cast<std::size_t>(route.kind)];
  if (route.kind != with_parts) {
    w.string(name);
    return;
  }
  // The outer key is the name of the variant and the inner one is the field, so the actions kind
  // FilteredParts with 2 parts becomes {"filtered_parts":{"parts":2}}.
  w.begin_object();
  w.key(name);
  json::write_record(w, PartsFields{route.parts}, kParts);
  w.end_object();
}

struct SummaryRoute {
  static json::Result<NotesRoute::Summary> read(const json::Value& v) {
    return read_route<NotesRoute::Summary>(v, kSummaryNames, NotesRoute::Summary::Kind::Parts,
                                           "struct variant NotesSummaryRoute::Parts");
  }
  static void write(json::Writer& w, const NotesRoute::Summary& x) {
    write_route(w, x, kSummaryNames, NotesRoute::Summary::Kind::Parts);
  }
};

struct ActionsRoute {
  static json::Result<NotesRoute::Actions> read(const json::Value& v) {
    return read_route<NotesRoute::Actions>(v, kActionsNames, NotesRoute::Actions::Kind::FilteredParts,
                                           "struct variant NotesActionsRoute::FilteredParts");
  }
  static void write(json::Writer& w, const NotesRoute::Actions& x) {
    write_route(w, x, kActionsNames, NotesRoute::Actions::Kind::FilteredParts);
  }
};

constexpr auto kNotesRoute = std::tuple{
    json::req<SummaryRoute>("summary", &NotesRoute::summary),
    json::req<ActionsRoute>("actions", &NotesRoute::actions),
};

// The key is separate from the member pointer: renaming a member leaves the text as it is, while
// changing a key means that text written earlier no longer matches.
constexpr auto kMeetingNotesReport = std::tuple{
    json::req("state", &MeetingNotesReport::state),
    json::req("summary_written", &MeetingNotesReport::summary_written),
    json::req("action_items", &MeetingNotesReport::action_items),
    json::req("wall_ms", &MeetingNotesReport::wall_ms),
    json::pos_req(json::opt("route", &MeetingNotesReport::route)),
    json::pos_req(json::opt("resources", &MeetingNotesReport::resources)),
    json::pos_req(json::opt("model", &MeetingNotesReport::model)),
    json::opt("tokens_in", &MeetingNotesReport::tokens_in),
    json::opt("tokens_out", &MeetingNotesReport::tokens_out),
    json::opt("repairs", &MeetingNotesReport::repairs),
    json::opt_omit("reason", &MeetingNotesReport::reason),
    json::opt("context_present", &MeetingNotesReport::context_present),
    json::opt("items_kept", &MeetingNotesReport::items_kept),
    json::opt_omit("backend", &MeetingNotesReport::backend),
    json::opt_omit("local_profile", &MeetingNotesReport::local_profile),
};

constexpr auto kMeetingTraces = std::tuple{
    json::opt("meeting", &MeetingTraces::meeting),
    json::opt("notes", &MeetingTraces::notes),
};

}  // namespace

VELTO_JSON_RECORD_SHORT_ARRAYS(velto_core::trace::NotesRoute, "struct NotesRoute", kNotesRoute)
VELTO_JSON_RECORD_SHORT_ARRAYS(velto_core::trace::MeetingNotesReport, "struct MeetingNotesReport",
                               kMeetingNotesReport)
VELTO_JSON_RECORD_SHORT_ARRAYS(velto_core::trace::MeetingTraces, "struct MeetingTraces", kMeetingTraces)
