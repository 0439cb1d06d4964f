/*
 * Turns a notes report, and the pair of meeting trace and notes report, into compact JSON and
 * back. The public functions pick a type and call to_text or from_text; the field tables set
 * member names, order and the treatment of absent members, and the macros at the end tie each
 * table to its type. A route is either a bare name or an object with a part count, so read_route
 * and write_route handle it, with SummaryRoute and ActionsRoute supplying the names and the
 * counted case.
 */
#include "velto_core/trace/notes_report.hpp"

#include <tuple>

#include "velto_core/trace/codecs.hpp"
#include "velto_core/trace/value_reader.hpp"

namespace velto_core::trace {

std::expected<std::string, std::string> serialize_meeting_notes_report(const MeetingNotesReport& report) {
  return velto_base::json::to_text(report, velto_base::json::Style::Compact);
}

// Two layers come back: an error for bad text and, inside a success, an optional that may still be
// empty. Test both before using the report.
velto_base::json::Result<std::optional<MeetingNotesReport>> deserialize_meeting_notes_report(std::string_view text) {
  return velto_base::json::from_text<std::optional<MeetingNotesReport>>(text);
}

std::expected<std::string, std::string> serialize_meeting_traces(const MeetingTraces& traces) {
  return velto_base::json::to_text(traces, velto_base::json::Style::Compact);
}

velto_base::json::Result<MeetingTraces> deserialize_meeting_traces(std::string_view text) {
  return velto_base::json::from_text<MeetingTraces>(text);
}

}  // namespace velto_core::trace

namespace json = velto_base::json;
namespace reading = velto_core::trace::reading;
using namespace velto_core::trace;

namespace {

// Stands for the inner object of a counted route, so that both route types can share the record
// reader and writer.
struct PartsFields {
  std::uint64_t parts = 0;
};
constexpr auto kParts = velto_base::json::Fields{velto_base::json::req("parts", &PartsFields::parts)};

// read_route casts the position found in a name table to Kind, and write_route indexes the table
// with Kind, so the order must match the enumerators here and in the table below.
constexpr std::string_view kSummaryNames[] = {"whole", "parts"};
constexpr std::string_view kActionsNames[] = {"whole", "filtered", "kept", "filtered_parts"};

// A route value: a name without content, or the one name that carries a part count.
template <class Route>
[[nodiscard]] velto_base::json::Result<Route> read_route(const velto_base::json::Value& v, std::span<const std::string_view> names,
                               typename Route::Kind with_parts, std::string_view expecting) {
  auto tagged = reading::read_tagged(v);
  if (!tagged) return std::unexpected(std::move(tagged.error()));
  auto index = reading::find_name(tagged->name, names, tagged->pos);
  if (!index) return std::unexpected(std::move(index.error()));
  const auto kind = static_cast<typename Route::Kind>(*index);
  if (kind != with_parts) {
    // {"whole":null} reads like "whole", but other content, such as {"whole":3}, is refused.
    if (tagged->content && !tagged->content->is_null()) {
      return std::unexpected(velto_base::json::invalid_type(*tagged->content, "unit"));
    }
    return Route{kind, 0};
  }
  // A bare name fails here, because the counted case needs its content.
  auto content = reading::struct_variant_content(*tagged);
  if (!content) return std::unexpected(std::move(content.error()));
  // Either {"parts":4} or the array [4] serves as content.
  auto fields = velto_base::json::read_record<PartsFields>(**content, expecting, kParts, true);
  if (!fields) return std::unexpected(std::move(fields.error()));
  return Route{kind, fields->parts};
}

template <class Route>
void write_route(velto_base::json::Writer& w, const Route& route, std::span<const std::string_view> names,
                 typename Route::Kind with_parts) {
  const auto name = names[static_cast<std::size_t>(route.kind)];
  // A part count on another kind is dropped. operator== ignores it too, so the value read back
  // still compares equal.
  if (route.kind != with_parts) {
    w.string(name);
    return;
  }
  // Four summary parts become {"parts":{"parts":4}}: the outer key is the case, the inner one the
  // count.
  w.begin_object();
  w.key(name);
  velto_base::json::write_record(w, PartsFields{route.parts}, kParts);
  w.end_object();
}

struct SummaryRoute {
  [[nodiscard]] static velto_base::json::Result<NotesRoute::Summary> read(const velto_base::json::Value& v) {
    return read_route<NotesRoute::Summary>(v, kSummaryNames, NotesRoute::Summary::Kind::Parts,
                                           "struct variant NotesSummaryRoute::Parts");
  }
  static void write(velto_base::json::Writer& w, const NotesRoute::Summary& x) {
    write_route(w, x, kSummaryNames, NotesRoute::Summary::Kind::Parts);
  }
};

struct ActionsRoute {
  [[nodiscard]] static velto_base::json::Result<NotesRoute::Actions> read(const velto_base::json::Value& v) {
    return read_route<NotesRoute::Actions>(v, kActionsNames, NotesRoute::Actions::Kind::FilteredParts,
                                           "struct variant NotesActionsRoute::FilteredParts");
  }
  static void write(velto_base::json::Writer& w, const NotesRoute::Actions& x) {
    write_route(w, x, kActionsNames, NotesRoute::Actions::Kind::FilteredParts);
  }
};

constexpr auto kNotesRoute = velto_base::json::Fields{
    velto_base::json::req<SummaryRoute>("summary", &NotesRoute::summary),
    velto_base::json::req<ActionsRoute>("actions", &NotesRoute::actions),
};

// The order here is that of the written members and of the array elements, so moving an entry
// changes both. opt writes an empty optional as null, while opt_omit leaves the member out.
// pos_req lets an object omit route, resources and model, but not an array: six elements stop
// before model and are refused.
constexpr auto kMeetingNotesReport = velto_base::json::Fields{
    velto_base::json::req("state", &MeetingNotesReport::state),
    velto_base::json::req("summary_written", &MeetingNotesReport::summary_written),
    velto_base::json::req("action_items", &MeetingNotesReport::action_items),
    velto_base::json::req("wall_ms", &MeetingNotesReport::wall_ms),
    velto_base::json::pos_req(velto_base::json::opt("route", &MeetingNotesReport::route)),
    velto_base::json::pos_req(velto_base::json::opt("resources", &MeetingNotesReport::resources)),
    velto_base::json::pos_req(velto_base::json::opt("model", &MeetingNotesReport::model)),
    velto_base::json::opt("tokens_in", &MeetingNotesReport::tokens_in),
    velto_base::json::opt("tokens_out", &MeetingNotesReport::tokens_out),
    velto_base::json::opt("repairs", &MeetingNotesReport::repairs),
    velto_base::json::opt_omit("reason", &MeetingNotesReport::reason),
    velto_base::json::opt("context_present", &MeetingNotesReport::context_present),
    velto_base::json::opt("items_kept", &MeetingNotesReport::items_kept),
    velto_base::json::opt_omit("backend", &MeetingNotesReport::backend),
    velto_base::json::opt_omit("local_profile", &MeetingNotesReport::local_profile),
};

// An empty half is written as null, not left out.
constexpr auto kMeetingTraces = velto_base::json::Fields{
    velto_base::json::opt("meeting", &MeetingTraces::meeting),
    velto_base::json::opt("notes", &MeetingTraces::notes),
};

}  // namespace

// The quoted name ends up in error messages, as in "expected struct MeetingNotesReport with 15
// elements".
VELTO_JSON_RECORD_SHORT_ARRAYS(velto_core::trace::NotesRoute, "struct NotesRoute", kNotesRoute)
VELTO_JSON_RECORD_SHORT_ARRAYS(velto_core::trace::MeetingNotesReport, "struct MeetingNotesReport",
                               kMeetingNotesReport)
VELTO_JSON_RECORD_SHORT_ARRAYS(velto_core::trace::MeetingTraces, "struct MeetingTraces", kMeetingTraces)
